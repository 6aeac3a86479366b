/*
 * Tests same_file_identity against a table of answer pairs built by two helpers: `wide` makes a
 * handle that answered both queries, with the narrow serial being the wide serial cut to 32 bits
 * and the index 0x1122 unless given, and `narrow` makes one that answered only the old query. The
 * loop runs every case and prints its name on failure.
 */
#include "platform/file_identity.h"

#include <gtest/gtest.h>

namespace quibrel::platform {
namespace {

using Id = std::array<std::uint8_t, 16>;

constexpr Id kZeros{};
constexpr Id kOnes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// kIdA and kIdB differ only in their last byte, so the ReFS case, with index 5 on both, fails
// unless the 128-bit id decides.
constexpr Id kIdA{0x11, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
constexpr Id kIdB{0x11, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
// The first 8 bytes are zero, yet a wide id counts all 16 bytes, so this id is real.
constexpr Id kHighOnly{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07};
// These are the bytes of index 0x1122 laid out low byte first, as identity_of lays out a narrow
// index; the bytes match, but the sources differ, so both mixed cases are false.
constexpr Id kIndexAsId{0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

/// A handle whose file system gives 128-bit ids (Windows 8 and later also answer the old query).
FileIdAnswers wide(std::uint64_t serial, const Id& id, std::uint64_t index = 0x1122) {
  // With has_wide set, identity_of never reads the index, so zero wide ids with equal indexes of 9
  // stay false instead of falling back.
  return {.has_wide = true,
          .wide_volume_serial = serial,
          .wide_id = id,
          .has_narrow = true,
          .narrow_volume_serial = static_cast<std::uint32_t>(serial),
          .file_index = index};
}

/// A handle on a system that answers only the old query (Windows 7).
FileIdAnswers narrow(std::uint32_t serial, std::uint64_t index) {
  return {.has_narrow = true, .narrow_volume_serial = serial, .file_index = index};
}

TEST(SameFileIdentity, DecidesFromTheIdsTheSystemGives) {
  struct Case {
    const char* name;
    FileIdAnswers first;
    FileIdAnswers second;
    bool same;
  };
  // clang-format off
  const Case cases[] = {
    {"one 128-bit id on one volume",         wide(7, kIdA),        wide(7, kIdA),        true},
    {"ReFS: one 64-bit index, two 128-bit ids", wide(7, kIdA, 5),  wide(7, kIdB, 5),     false},
    {"one 128-bit id on two volumes",        wide(7, kIdA),        wide(8, kIdA),        false},
    {"a 128-bit id whose low half is zero",  wide(7, kHighOnly),   wide(7, kHighOnly),   true},
    {"128-bit ids of zeros",                 wide(7, kZeros),      wide(7, kZeros),      false},
    {"128-bit ids of zeros, equal indexes",  wide(7, kZeros, 9),   wide(7, kZeros, 9),   false},
    {"128-bit FILE_INVALID_FILE_ID",         wide(7, kOnes),       wide(7, kOnes),       false},
    {"one 64-bit index on one volume",       narrow(7, 0x1122),    narrow(7, 0x1122),    true},
    {"one 64-bit index on two volumes",      narrow(7, 0x1122),    narrow(8, 0x1122),    false},
    {"two 64-bit indexes",                   narrow(7, 0x1122),    narrow(7, 0x1123),    false},
    {"64-bit indexes of zeros",              narrow(7, 0),         narrow(7, 0),         false},
    {"64-bit FILE_INVALID_FILE_ID",          narrow(7, ~0ULL),     narrow(7, ~0ULL),     false},
    {"a 128-bit id against a 64-bit index",  wide(7, kIndexAsId),  narrow(7, 0x1122),    false},
    {"a 64-bit index against a 128-bit id",  narrow(7, 0x1122),    wide(7, kIndexAsId),  false},
    {"a handle that answered nothing",       FileIdAnswers{},      narrow(7, 0x1122),    false},
    {"two handles that answered nothing",    FileIdAnswers{},      FileIdAnswers{},      false},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(same_file_identity(c.first, c.second), c.same) << c.name;
  }
}

}  // namespace
}  // namespace quibrel::platform
