/*
 * Checks that a record keeps at most 299 bytes of its line, unchanged, followed by the 201-byte
 * tail, and that the kept part points into the line itself.
 */
#include "fixup/record.h"

#include <gtest/gtest.h>

#include <string>

namespace quibrel {
namespace {

// Spelled out separately from kRecordTail, so the tail test compares two independent spellings.
const std::string kTail = "000000" + std::string(195, ' ');

std::string record_of(std::string_view line) {
  const RecordParts parts = rewrite_record(line);
  return std::string(parts.kept) + std::string(parts.tail);
}

TEST(RewriteRecord, TailIsSixZerosThenSpaces) {
  EXPECT_EQ(std::string(kRecordTail), kTail);
}

TEST(RewriteRecord, KeepsAtMostTheFirst299Bytes) {
  struct Case {
    std::size_t line_length;
    std::size_t kept;
  };
  // For example, a 300-byte line keeps 299 bytes, so its record is 299 + 201 = 500 bytes long.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{10, 10}, Case{298, 298}, Case{299, 299},
                       Case{300, 299}, Case{500, 299}, Case{100000, 299}}) {
    std::string line;
    for (std::size_t i = 0; i < c.line_length; ++i) line.push_back(static_cast<char>('a' + i % 26));
    const std::string record = record_of(line);
    SCOPED_TRACE(c.line_length);
    EXPECT_EQ(record.size(), c.kept + 201);
    EXPECT_EQ(record.substr(0, c.kept), line.substr(0, c.kept));
    EXPECT_EQ(record.substr(c.kept), kTail);
  }
}

TEST(RewriteRecord, EveryByteValuePassesUnchanged) {
  std::string line;
  // All 256 byte values, NUL included, fall within the first 299 bytes, so each one is checked.
  for (int b = 0; b < 256; ++b) line.push_back(static_cast<char>(b));
  const std::string record = record_of(line);
  EXPECT_EQ(record, line.substr(0, 299) + kTail);
}

TEST(RewriteRecord, KeptPartShowsTheLineItself) {
  const std::string line(400, 'x');
  const RecordParts parts = rewrite_record(line);
  EXPECT_EQ(parts.kept.data(), line.data());
  static_assert(rewrite_record("ab").kept == "ab");
}

}  // namespace
}  // namespace quibrel
