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

/// Stores in `record` the record made from `line`: its first 299 bytes (the whole line when it
/// is shorter), then the record tail. `record`'s storage is reused from call to call.
void rewrite_record(std::string_view line, std::string& record);

/// The record made from `line`, as a new string.
std::string rewrite_record(std::string_view line);

}  // namespace quibrel
