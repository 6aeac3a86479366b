#pragma once

#include <cstdint>

namespace quibrel::platform {

/// True where the processor has an x87 unit whose control word the functions below reach.
#if defined(__x86_64__) || defined(__i386__)
inline constexpr bool kHasX87 = true;
#else
inline constexpr bool kHasX87 = false;
#endif

/// The x87 unit's control word now; 0 on other processors.
inline std::uint16_t x87_control_word() {
  unsigned short control = 0;
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("fnstcw %0" : "=m"(control));
#endif
  return control;
}

/// Loads the x87 unit's control word. Nothing on other processors.
inline void load_x87_control_word([[maybe_unused]] std::uint16_t control) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned short word = control;
  __asm__ volatile("fldcw %0" : : "m"(word));
#endif
}

/// Precision control 64-bit significand (11) and rounding to nearest (00), the exception masks
/// left as they are. Nothing to set on other processors.
inline void set_x87_control_word() {
  if (!kHasX87) return;
  load_x87_control_word(static_cast<std::uint16_t>((x87_control_word() & ~0x0F00u) | 0x0300u));
}

}  // namespace quibrel::platform
