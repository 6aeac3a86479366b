#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quibrel::fuzz {

/// The lines a reader must deliver for a file's bytes, worked out the slow, plain way: text
/// mode first (the first Ctrl-Z ends the input, CR LF becomes LF), then a split at every LF,
/// with one CR dropped from the end of every line.
std::vector<std::string> model_lines(std::string_view file_bytes);

/// How many of those lines end with a line end (the rest, at most one, ends at the end of the
/// input).
std::size_t model_ended_lines(std::string_view file_bytes);

/// The output file a complete run must write for a file's bytes: line 1 as it is, every later
/// line cut to 299 bytes and followed by "000000" and 195 spaces, every line ending in CR LF.
std::string model_output(std::string_view file_bytes);

/// Stops the fuzzer with a report when `ok` is false.
void require(bool ok, const char* what);

}  // namespace quibrel::fuzz
