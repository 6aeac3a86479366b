#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>

#include "platform/x87_control.h"

namespace quibrel::platform {
namespace {

constexpr std::uint16_t kPrecisionAndRounding = 0x0F00;
constexpr std::uint16_t kExceptionMasks = 0x003F;

// Start-up sets rounding to nearest and the 64-bit significand whatever the unit held before,
// on each system and processor width (the 32-bit Windows C library sets the precision itself,
// the x64 one refuses it), and leaves the exception masks alone. Where there is no x87 unit,
// only the rounding applies.
TEST(FloatingPointControl, NearestAnd64BitSignificandFromAnyState) {
  // clang-format off
  const std::uint16_t fields[] = {
    0x0000,  // 24-bit significand, to nearest
    0x0200,  // 53-bit significand, to nearest (the Windows C library's own start)
    0x0C00,  // 24-bit significand, toward zero
    0x0B00,  // 64-bit significand, upward
  };
  // clang-format on
  const std::uint16_t start = x87_control_word();
  for (const std::uint16_t field : fields) {
    std::fesetround(FE_UPWARD);  // also the SSE rounding, where the library keeps one
    load_x87_control_word(static_cast<std::uint16_t>((start & ~kPrecisionAndRounding) | field));
    set_floating_point_control();
    const std::uint16_t now = x87_control_word();
    load_x87_control_word(start);
    if (kHasX87) {
      EXPECT_EQ(now & kPrecisionAndRounding, 0x0300) << "from fields " << std::hex << field;
      EXPECT_EQ(now & kExceptionMasks, start & kExceptionMasks) << std::hex << field;
    }
    // Upward, a third rounds up and three thirds come out above 1.
    volatile double three = 3.0;
    volatile double third = 1.0 / three;
    volatile double whole = third * three;
    EXPECT_EQ(whole, 1.0) << std::hex << field;
    std::fesetround(FE_TONEAREST);
  }
}

}  // namespace
}  // namespace quibrel::platform
