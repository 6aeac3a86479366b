#pragma once

#include <cstddef>
#include <string_view>

namespace quibrel {

/// Bytes of a line that a record keeps.
inline constexpr std::size_t kKeptPrefixLength = 299;
/// The fixed tail of every record: six zeros, then 195 spaces.
inline constexpr std::string_view kRecordTail =
    "000000"
    "                                                                                          "
    "                                                                                          "
    "               ";
static_assert(kRecordTail.size() == 201);

/// A record as its two parts, shown rather than copied: the bytes of the line that it keeps,
/// and the record tail. Written one after the other, they are the record.
struct RecordParts {
  std::string_view kept;
  std::string_view tail;
};

/// The record made from `line`: its first 299 bytes (the whole line when it is shorter), then
/// the record tail. The kept part shows `line`'s own bytes, so it lasts as long as they do.
constexpr RecordParts rewrite_record(std::string_view line) {
  return {line.substr(0, kKeptPrefixLength), kRecordTail};
}

}  // namespace quibrel
