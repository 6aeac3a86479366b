/*
 * Maps a US-layout virtual-key code to its unshifted character: fixed ranges and cases first, then
 * the printable-key table, otherwise 0.
 */
#include "platform/us_keyboard.h"

namespace quibrel::platform {

std::uint32_t unshifted_char_of(std::uint32_t vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') || vk == ' ') return vk;
  // For example, 0x63 gives '0' + 3, which is '3'.
  if (vk >= 0x60 && vk <= 0x69) return '0' + (vk - 0x60);  // keypad digits
  switch (vk) {
    case 0x08:
      return '\b';
    case 0x09:
      return '\t';
    case 0x0D:
      return '\r';
    case 0x1B:
      return 0x1B;
    case 0x6A:
      return '*';
    case 0x6B:
      return '+';
    case 0x6D:
      return '-';
    case 0x6E:
      return '.';
    case 0x6F:
      return '/';
    default:
      break;
  }
  for (const PrintableKey& key : kPrintableKeys) {
    // The cast through unsigned char keeps a char from widening to a negative value.
    if (key.vk == vk) return static_cast<unsigned char>(key.plain);
  }
  return 0;
}

}  // namespace quibrel::platform
