#include "console/key_rule.h"

#include <array>
#include <initializer_list>

namespace quibrel {
namespace {

using platform::KeyEvent;

// The modifier columns of the extended-key table, as bits of one table entry.
enum Column : std::uint8_t { kPlain = 1, kShift = 2, kCtrl = 4, kAlt = 8 };

constexpr std::uint32_t kAltBits = platform::kRightAltPressed | platform::kLeftAltPressed;
constexpr std::uint32_t kCtrlBits = platform::kRightCtrlPressed | platform::kLeftCtrlPressed;
constexpr int kLastTableScan = 88;

struct TableRow {
  std::initializer_list<int> scans;
  std::uint8_t columns;
};

// Which modifier columns make a key without a character of its own a key press, by the scan
// code the console reports. Scan codes not listed (Ctrl, Shift, Alt, the lock keys...) have
// no column marked.
constexpr auto kExtendedKeys = [] {
  const TableRow rows[] = {
      {{59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 87, 88}, kPlain | kShift | kCtrl | kAlt},
      {{71, 72, 73, 75, 77, 79, 80, 81, 82, 83}, kPlain | kCtrl},
      {{76}, kPlain | kCtrl | kAlt},
      {{15}, kShift | kCtrl | kAlt},
      {{3}, kCtrl | kAlt},
      {{1,  2,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 16, 17, 18,
        19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 31, 32, 33, 34, 35,
        36, 37, 38, 39, 40, 41, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53},
       kAlt},
  };
  std::array<std::uint8_t, kLastTableScan + 1> table{};
  for (const TableRow& row : rows) {
    for (const int scan : row.scans) table[static_cast<std::size_t>(scan)] = row.columns;
  }
  return table;
}();

// Keypad Enter, keypad / and the separate navigation block, flagged as enhanced keys.
constexpr bool is_enhanced_key_press(int scan) {
  for (const int key : {28, 53, 71, 72, 73, 75, 77, 79, 80, 81, 82, 83}) {
    if (scan == key) return true;
  }
  return false;
}

Column modifier_column(std::uint32_t state) {
  if ((state & kAltBits) != 0) return kAlt;
  if ((state & kCtrlBits) != 0) return kCtrl;
  if ((state & platform::kShiftPressed) != 0) return kShift;
  return kPlain;
}

// Alt held with neither Ctrl nor Shift; the lock bits and the enhanced-key bit do not count.
bool alt_alone(std::uint32_t state) {
  return (state & kAltBits) != 0 && (state & (kCtrlBits | platform::kShiftPressed)) == 0;
}

bool is_keypad_digit(std::uint16_t virtual_key) {
  return virtual_key >= 0x60 && virtual_key <= 0x69;  // VK_NUMPAD0 to VK_NUMPAD9
}

// A key release, or a key that is not a press, ends the number typed with Alt held.
bool complete_alt_number(std::uint32_t& alt_number) {
  if (alt_number == 0) return false;
  alt_number = 0;
  return true;
}

bool handle_key_down(const KeyEvent& key, std::uint32_t& alt_number, platform::ConsoleApi& api) {
  const bool press = is_key_press(key, api);
  if (alt_alone(key.control_state) && is_keypad_digit(key.virtual_key)) {
    alt_number = alt_number * 10u + (key.virtual_key - 0x60u);
    return press;
  }
  if (press) {
    alt_number = 0;
    return true;
  }
  return alt_alone(key.control_state) ? false : complete_alt_number(alt_number);
}

}  // namespace

bool is_key_press(const KeyEvent& key, platform::ConsoleApi& api) {
  if (key.ch != 0) return true;
  const int scan = key.scan_code;
  if ((key.control_state & platform::kEnhancedKey) != 0) return is_enhanced_key_press(scan);
  if (scan > kLastTableScan) return false;
  if ((api.MapVirtualKeyA(key.virtual_key, platform::kMapVkToChar) & 0xFFFFu) != 0) return false;
  return (kExtendedKeys[static_cast<std::size_t>(scan)] & modifier_column(key.control_state)) != 0;
}

bool handle_key_event(const KeyEvent& key, std::uint32_t& alt_number, platform::ConsoleApi& api) {
  if (key.key_down) return handle_key_down(key, alt_number, api);
  return alt_alone(key.control_state) ? false : complete_alt_number(alt_number);
}

}  // namespace quibrel
