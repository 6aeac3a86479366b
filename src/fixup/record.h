#pragma once

#include <cstddef>
#include <string>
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
/// and the record tail.
struct RecordParts {
  std::string_view kept;
  std::string_view tail;
};

/// The parts of the record made from `line`: its first 299 bytes (the whole line when it is
/// shorter), then the record tail. The kept part shows `line`'s own bytes.
constexpr RecordParts record_parts(std::string_view line) {
  return {line.substr(0, kKeptPrefixLength), kRecordTail};
}

/// Stores in `record` the record made from `line`: its first 299 bytes (the whole line when it
/// is shorter), then the record tail. `record`'s storage is reused from call to call.
void rewrite_record(std::string_view line, std::string& record);

/// The record made from `line`, as a new string.
std::string rewrite_record(std::string_view line);

}  // namespace quibrel
