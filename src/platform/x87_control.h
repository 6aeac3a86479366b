#pragma once

namespace quibrel::platform {

/// The x87 unit's control word: precision control 64-bit significand (11) and rounding to
/// nearest (00), the exception masks left as they are. Nothing to set on other processors.
inline void set_x87_control_word() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned short control = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  control = static_cast<unsigned short>((control & ~0x0F00u) | 0x0300u);
  __asm__ volatile("fldcw %0" : : "m"(control));
#endif
}

}  // namespace quibrel::platform
