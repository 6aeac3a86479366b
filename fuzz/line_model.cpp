/*
 * Builds the reference answers the fuzzers check against. text_mode reduces raw bytes the way C
 * text mode would, model_lines splits that text at each LF and drops one trailing CR per line, and
 * model_ended_lines counts the LFs. model_output rebuilds the expected output file from
 * model_lines, and require aborts the process on the first mismatch.
 */
#include "line_model.h"

#include <cstdio>
#include <cstdlib>

namespace quibrel::fuzz {
namespace {

/// What the C library's text mode hands on: everything before the first Ctrl-Z, with each
/// CR LF pair turned into LF.
std::string text_mode(std::string_view bytes) {
  // With no Ctrl-Z, find returns npos and substr(0, npos) keeps every byte.
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Only a CR directly before an LF is removed: "a\r\r\n" becomes "a\r\n", and model_lines then
    // trims the remaining CR to give the line "a".
    const bool cr_lf = bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
    if (!cr_lf) text.push_back(bytes[i]);
  }
  return text;
}

void drop_final_cr(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

std::vector<std::string> model_lines(std::string_view file_bytes) {
  const std::string text = text_mode(file_bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text ending in LF yields no trailing empty line ("ab\n" gives just "ab"), and empty text
  // yields no lines at all.
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    lines.emplace_back(text, start, lf - start);
    drop_final_cr(lines.back());
    start = lf + 1;
  }
  return lines;
}

std::size_t model_ended_lines(std::string_view file_bytes) {
  const std::string text = text_mode(file_bytes);
  std::size_t count = 0;
  for (const char byte : text) count += byte == '\n' ? 1 : 0;
  return count;
}

std::string model_output(std::string_view file_bytes) {
  const std::string tail = "000000" + std::string(195, ' ');
  std::string output;
  bool first = true;
  for (const std::string& line : model_lines(file_bytes)) {
    output += first ? line : line.substr(0, 299) + tail;
    output += "\r\n";
    first = false;
  }
  return output;
}

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "model mismatch: %s\n", what);
  std::abort();
}

}  // namespace quibrel::fuzz
