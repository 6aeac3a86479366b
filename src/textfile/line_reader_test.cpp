/*
 * Checks LineReader against its text-mode rules by feeding fixed byte strings through
 * ChunkedSource, which hands them out in chunks of a chosen size and can fail after a set byte
 * count. read_next reads one line in one of four ways, read_all repeats it until at_end, and
 * expected_of trims each expected line to what that way delivers, so one table of cases is checked
 * for every chunk size and every way. Further tests cover reads past the end, no source reads
 * after a Ctrl-Z, read errors, lack of memory and what end() reports.
 */
#include "textfile/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/allocation_limit.h"

namespace quibrel {
namespace {

using Lines = std::vector<std::string>;

/// Hands out its bytes at most `chunk` at a time; once `fail_at` bytes are delivered, every
/// further read fails.
class ChunkedSource final : public ByteSource {
 public:
  // With the default `fail_at` of npos no read ever fails, and the source ends with a 0 return
  // once its bytes run out.
  ChunkedSource(std::string bytes, std::size_t chunk, std::size_t fail_at = std::string::npos)
      : bytes_(std::move(bytes)), chunk_(chunk), fail_at_(fail_at) {}

  std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
    // Counted before the failure check, so a failing read counts too; the tests use this count to
    // prove that no read follows the end.
    ++reads_;
    if (position_ >= fail_at_) return -1;
    // Bytes from `fail_at` on are never handed out: with "T1\r\nT2 cut short\r\n" and a `fail_at`
    // of 9, only "T1\r\nT2 cu" arrives, and then every read returns -1.
    const std::size_t limit = std::min(bytes_.size(), fail_at_);
    const std::size_t count = std::min({capacity, chunk_, limit - position_});
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }
  int reads() const { return reads_; }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t fail_at_;
  std::size_t position_ = 0;
  int reads_ = 0;
};

/// The ways to read a line: whole, in pieces, or as far as a prefix of it.
enum class Way { Whole, Pieces, Prefix5, Prefix299 };

std::string way_name(Way way) {
  // Indexed by the enum's value, so this order must match the order of Way.
  const char* names[] = {"whole", "pieces", "prefix 5", "prefix 299"};
  return names[static_cast<int>(way)];
}

/// Reads one line the given way into `line`: its first 5 or 299 bytes for a prefix. `kept`
/// lasts across lines, as the channel keeps it; it never holds more than the prefix.
bool read_next(LineReader& reader, Way way, std::string& kept, std::string& line) {
  if (way == Way::Whole) return reader.read_line(line);
  if (way == Way::Pieces) {
    line.clear();
    LinePiece piece;
    bool whole = true;
    do {
      // read_piece goes first in the && so it is called even after an earlier piece reported a cut
      // line; one false result keeps `whole` false.
      whole = reader.read_piece(piece) && whole;
      // A piece can carry up to two held-back CR bytes in front of a full 8192-byte buffer, so it
      // may exceed kBufferSize by two.
      EXPECT_LE(piece.bytes.size(), LineReader::kBufferSize + 2);
      line.append(piece.bytes);
    } while (!piece.ends_line);
    return whole;
  }
  const std::size_t limit = way == Way::Prefix5 ? 5 : 299;
  std::string_view view;
  const bool whole = reader.read_line_prefix(kept, view, limit);
  // `kept` must never grow past the limit, even while the rest of a long line is skipped.
  EXPECT_LE(kept.size(), limit);
  line.assign(view);
  return whole;
}

/// What a way delivers of a whole line.
std::string expected_of(const std::string& line, Way way) {
  if (way == Way::Prefix5) return line.substr(0, 5);
  if (way == Way::Prefix299) return line.substr(0, 299);
  return line;
}

/// Every line the reader delivers until `at_end`, the way the run reads.
Lines read_all(LineReader& reader, Way way = Way::Whole) {
  Lines lines;
  // Both strings start non-empty so that a read that fails to replace them shows up as a wrong
  // line.
  std::string line = "stale";
  std::string kept = "stale";
  while (!reader.at_end()) {
    EXPECT_TRUE(read_next(reader, way, kept, line));
    lines.push_back(line);
  }
  return lines;
}

struct LineCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

// Cycles through 26 letters from `seed`, so for 'a' and 'A' it holds no CR, LF, NUL or Ctrl-Z, and
// only the bytes the cases add around it can end a line.
std::string text(std::size_t length, char seed = 'a') {
  std::string result(length, ' ');
  for (std::size_t i = 0; i < length; ++i)
    result[i] = static_cast<char>(seed + static_cast<char>(i % 26));
  return result;
}

std::vector<LineCase> line_rule_cases() {
  using namespace std::string_literals;
  std::vector<LineCase> cases = {
      {"crlf", "T1\r\nT2\r\n", {"T1", "T2"}},
      {"lf", "T1\nT2\n", {"T1", "T2"}},
      {"no end on last line", "T1\r\nT2", {"T1", "T2"}},
      {"only crlf", "\r\n", {""}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"cr cr lf", "T\r\r\n", {"T"}},
      {"three cr before lf keep one", "T\r\r\r\n", {"T\r"}},
      {"cr as last byte", "T\r", {"T"}},
      {"two cr at end keep one", "T1\nT\r\r", {"T1", "T\r"}},
      {"lone cr alone", "\r", {""}},
      {"ctrl-z after last line", "T1\r\n\x1a", {"T1"}},
      {"ctrl-z inside a line", "T1\r\nT2\x1aT3\r\n", {"T1", "T2"}},
      {"ctrl-z first", "\x1aT\r\n", {}},
      {"cr before ctrl-z", "T\r\x1a\r\n", {"T"}},
      {"empty file", "", {}},
      {"lone cr is data", "a\rb\r\n\rc\n", {"a\rb", "\rc"}},
      {"nul is data", "a\0\0\r\n\0\0"s, {"a\0\0"s, "\0\0"s}},
      {"nul only line", "\0\n"s, {"\0"s}},
      {"byte order mark kept", "\xEF\xBB\xBFT\r\nU\r\n", {"\xEF\xBB\xBFT", "U"}},
      {"high bytes", "\x80\xff\r\n", {"\x80\xff"}},
      {"lone cr at a piece end", text(510) + "\r" + "b\r\n", {text(510) + "\rb"}},
      {"nul at a piece end", text(510) + "\0"s, {text(510) + "\0"s}},
      {"crlf split by a refill", text(8191) + "\r\nx", {text(8191), "x"}},
      {"cr cr lf split by a refill", text(8190) + "\r\r\n", {text(8190)}},
      {"five cr then lf keep three", "T\r\r\r\r\r\n", {"T\r\r\r"}},
      {"cr run split by a refill", text(8190) + "\r\r\r\nx", {text(8190) + "\r", "x"}},
      {"cr bytes then text across a refill", text(8190) + "\r\rY\n", {text(8190) + "\r\rY"}},
      {"cr bytes at the end after a refill", text(8191) + "\r\r", {text(8191) + "\r"}},
      {"cr before ctrl-z after a refill", text(8191) + "\r\x1a", {text(8191)}},
      {"long line after long line",
       text(9000) + "\r\n" + text(8500, 'A') + "\r\nz\r\n",
       {text(9000), text(8500, 'A'), "z"}},
      {"short line after a cut one",
       text(8000) + "\r\n" + text(300) + "\r\nab\r\n",
       {text(8000), text(300), "ab"}},
  };
  // Lengths sit around the chunk sizes 511 and 512, around twice those, and around the 8192-byte
  // buffer, so that line ends fall on either side of a chunk or refill boundary.
  for (std::size_t length : {510u, 511u, 512u, 1022u, 1023u, 8191u, 8192u, 8193u, 20000u}) {
    for (const char* end : {"\r\n", "\n"}) {
      cases.push_back({"long line", text(length) + end + "next" + end, {text(length), "next"}});
    }
  }
  return cases;
}

TEST(LineReader, LineRulesHoldForEveryWayTheBytesArrive) {
  for (const LineCase& c : line_rule_cases()) {
    // Chunk 1 makes each refill yield one byte, so any CR run before an LF is split across
    // refills, while 8192 fills the whole buffer at once.
    for (std::size_t chunk : {1u, 2u, 3u, 511u, 512u, 4096u, 8192u}) {
      for (const Way way : {Way::Whole, Way::Pieces, Way::Prefix5, Way::Prefix299}) {
        SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk) + ", " +
                     way_name(way));
        ChunkedSource source(c.bytes, chunk);
        LineReader reader(source);
        Lines expected;
        // An empty expected list means read_all must find at_end before any line is read.
        for (const std::string& line : c.lines) expected.push_back(expected_of(line, way));
        EXPECT_EQ(read_all(reader, way), expected);
      }
    }
  }
}

TEST(LineReader, ReadingAfterTheEndGivesEmptyLines) {
  ChunkedSource source("T1\r\n", 8192);
  LineReader reader(source);
  std::string line;
  ASSERT_TRUE(reader.read_line(line));
  EXPECT_EQ(line, "T1");
  // Runs twice so that a second look at the end gives the same answers as the first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(reader.at_end());
    line = "stale";
    EXPECT_TRUE(reader.read_line(line));
    EXPECT_EQ(line, "");
    // Preset to a non-empty piece that does not end the line, so both fields must be rewritten.
    LinePiece piece{"stale", false};
    EXPECT_TRUE(reader.read_piece(piece));
    EXPECT_EQ(piece.bytes, "");
    EXPECT_TRUE(piece.ends_line);
  }
}

TEST(LineReader, NothingAfterCtrlZIsFetched) {
  // With chunk 8 the first read returns "T1\r\nT2", the Ctrl-Z and one letter; the Ctrl-Z ends the
  // input, so the 100000 bytes behind it are never asked for.
  ChunkedSource source("T1\r\nT2\x1a" + text(100000), 8);
  LineReader reader(source);
  EXPECT_EQ(read_all(reader), (Lines{"T1", "T2"}));
  EXPECT_EQ(source.reads(), 1);
}

// The read that meets the error reports the line cut short; the input ends there, and what
// comes after is its end, with no further read of the source.
TEST(LineReader, ReadErrorCutsTheLineShortAndEndsTheInput) {
  for (std::size_t chunk : {1u, 3u, 8192u}) {
    for (const Way way : {Way::Whole, Way::Pieces, Way::Prefix299}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", " + way_name(way));
      // A `fail_at` of 9 cuts the second line after "T2 cu"; the read of the next bytes fails, so
      // that line comes back cut short with a false result.
      ChunkedSource source("T1\r\nT2 cut short\r\n", chunk, 9);
      LineReader reader(source);
      std::string line;
      std::string kept;
      ASSERT_TRUE(read_next(reader, way, kept, line));
      EXPECT_EQ(line, "T1");
      // "T2 cu" is still buffered, so the input has not ended yet.
      EXPECT_FALSE(reader.at_end());
      EXPECT_FALSE(read_next(reader, way, kept, line));
      EXPECT_EQ(line, "T2 cu");
      EXPECT_TRUE(reader.at_end());
      // Once the input has ended, fill returns End without calling the source, so this count must
      // not change.
      const int reads = source.reads();
      EXPECT_TRUE(read_next(reader, way, kept, line));  // the end, already reported
      EXPECT_EQ(line, "");
      EXPECT_EQ(source.reads(), reads);
    }
  }
}

TEST(LineReader, ReadErrorBeforeAnyByteIsAtEnd) {
  // A `fail_at` of 0 makes the very first read fail.
  ChunkedSource source("T1\r\n", 8192, 0);
  LineReader reader(source);
  EXPECT_TRUE(reader.at_end());
  // The second at_end must not read again: the stored end makes fill return at once.
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(source.reads(), 1);
}

TEST(LineReader, WholeLineWithoutMemoryIsCutShort) {
  const std::string long_line = text(300000);
  ChunkedSource source("short\r\n" + long_line + "\r\nafter\r\n", 8192);
  LineReader reader(source);
  std::string line;
  ASSERT_TRUE(reader.read_line(line));
  EXPECT_EQ(line, "short");
  bool read = true;
  {
    // Kept in its own block, so `limit` is destroyed before the checks below allocate anything.
    const AllocationLimit limit(100000);
    read = reader.read_line(line);
  }
  EXPECT_FALSE(read);
  EXPECT_TRUE(reader.at_end());
  // keep catches the failed allocation, ends the input as Failed and leaves `line` with only what
  // was read of the long line.
  EXPECT_LT(line.size(), long_line.size());
}

// Pieces and prefixes are what lets a line of any length through: they allocate nothing that
// grows with the line.
TEST(LineReader, PiecesAndPrefixesOfLongLinesNeedNoMemoryForTheLine) {
  const std::string first = text(300000, 'A');
  const std::string later = text(300000);
  // The second long line ends in "\r\r\n", so both CR bytes must be dropped from it.
  ChunkedSource source(first + "\r\n" + later + "\r\r\nafter\r\n", 8192);
  LineReader reader(source);
  std::string kept;
  // Reserved before the limit takes effect, so copying a 299-byte prefix into `kept` needs no
  // further allocation.
  kept.reserve(299);
  const AllocationLimit limit(1000);
  std::size_t offset = 0;
  LinePiece piece;
  do {
    ASSERT_TRUE(reader.read_piece(piece));
    // Each piece must be the next run of bytes of `first`, with nothing lost or repeated across
    // refills.
    ASSERT_EQ(piece.bytes, std::string_view(first).substr(offset, piece.bytes.size()));
    offset += piece.bytes.size();
  } while (!piece.ends_line);
  EXPECT_EQ(offset, first.size());
  std::string_view line;
  ASSERT_TRUE(reader.read_line_prefix(kept, line, 299));
  EXPECT_EQ(line, std::string_view(later).substr(0, 299));
  ASSERT_TRUE(reader.read_line_prefix(kept, line, 299));
  EXPECT_EQ(line, "after");
  EXPECT_TRUE(reader.at_end());
}

// What ended the input is known once the reader has met it, also while bytes before a Ctrl-Z
// wait to be delivered; the source's bytes after the Ctrl-Z are never asked for.
TEST(LineReader, TellsWhatEndedTheInput) {
  const struct Case {
    const char* name;
    std::string bytes;
    std::size_t fail_at;
    InputEnd end;
    int reads;  // of the source, in all
  } cases[] = {
      {"end of the source", "a\r\nb", std::string::npos, InputEnd::Source, 2},
      {"Ctrl-Z", "a\r\nb\x1a" + std::string(20000, 'x'), std::string::npos, InputEnd::CtrlZ, 1},
      {"read error", "a\r\nb", 4, InputEnd::Failed, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedSource source(c.bytes, 8192, c.fail_at);
    LineReader reader(source);
    EXPECT_EQ(reader.end(), InputEnd::None);
    std::string line;
    reader.read_line(line);
    // A Ctrl-Z in the first 8192-byte read is known at once, while "b" still waits; a 0 or -1
    // return is met only by the second read of the source, after "b" is taken.
    EXPECT_EQ(reader.end(), c.end == InputEnd::CtrlZ ? InputEnd::CtrlZ : InputEnd::None);
    while (!reader.at_end()) reader.read_line(line);
    EXPECT_EQ(reader.end(), c.end);
    // The end of the source and a read error each take a second read of the source, while the
    // Ctrl-Z case needs one in all.
    EXPECT_EQ(source.reads(), c.reads);
  }
}

}  // namespace
}  // namespace quibrel
