#pragma once

#include <array>
#include <cstdint>

// The US keyboard layout, as far as the console's key events need it. Both the terminal's key
// events and the simulated console of the tests take their key codes from here.
namespace quibrel::platform {

/// A printable key of the US layout: its two characters, virtual-key code and scan code.
struct PrintableKey {
  char plain;
  char shifted;
  std::uint16_t vk;
  std::uint16_t scan;
};

inline constexpr std::array<PrintableKey, 22> kPrintableKeys{{
    {'`', '~', 0xC0, 41}, {'1', '!', '1', 2},    {'2', '@', '2', 3},   {'3', '#', '3', 4},
    {'4', '$', '4', 5},   {'5', '%', '5', 6},    {'6', '^', '6', 7},   {'7', '&', '7', 8},
    {'8', '*', '8', 9},   {'9', '(', '9', 10},   {'0', ')', '0', 11},  {'-', '_', 0xBD, 12},
    {'=', '+', 0xBB, 13}, {'[', '{', 0xDB, 26},  {']', '}', 0xDD, 27}, {'\\', '|', 0xDC, 43},
    {';', ':', 0xBA, 39}, {'\'', '"', 0xDE, 40}, {',', '<', 0xBC, 51}, {'.', '>', 0xBE, 52},
    {'/', '?', 0xBF, 53}, {' ', ' ', 0x20, 57},
}};

/// MapVirtualKeyA(vk, MAPVK_VK_TO_CHAR) for a US keyboard: the unshifted character of the key
/// (upper case for letters, the digit for a keypad digit), 0 for keys without one.
std::uint32_t unshifted_char_of(std::uint32_t virtual_key);

}  // namespace quibrel::platform
