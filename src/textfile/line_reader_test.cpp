#include "textfile/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// Allocation limit for the memory-failure test: while it is set, any larger request fails.
// Every non-aligned form is replaced, so that allocations and releases always pair up.
static std::size_t g_allocation_limit = 0;

void* operator new(std::size_t size) {
  if (g_allocation_limit != 0 && size > g_allocation_limit) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

namespace quibrel {
namespace {

using Lines = std::vector<std::string>;

/// Hands out its bytes at most `chunk` at a time; once `fail_at` bytes are delivered, every
/// further read fails.
class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(std::string bytes, std::size_t chunk, std::size_t fail_at = std::string::npos)
      : bytes_(std::move(bytes)), chunk_(chunk), fail_at_(fail_at) {}

  std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
    ++reads_;
    if (position_ >= fail_at_) return -1;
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

/// Every line the reader delivers until `at_end`, the way the run reads.
Lines read_all(LineReader& reader) {
  Lines lines;
  std::string line = "stale";
  while (!reader.at_end()) {
    EXPECT_TRUE(reader.read_line(line));
    lines.push_back(line);
  }
  return lines;
}

/// The same through the views, with one spill string kept across lines as the channel keeps it.
Lines read_all_views(LineReader& reader) {
  Lines lines;
  std::string spill = "stale";
  std::string_view line;
  while (!reader.at_end()) {
    EXPECT_TRUE(reader.read_line(spill, line));
    lines.emplace_back(line);
  }
  return lines;
}

struct LineCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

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
      {"long line after long line",
       text(9000) + "\r\n" + text(8500, 'A') + "\r\nz\r\n",
       {text(9000), text(8500, 'A'), "z"}},
      {"short line after a cut one",
       text(8000) + "\r\n" + text(300) + "\r\nab\r\n",
       {text(8000), text(300), "ab"}},
  };
  for (std::size_t length : {510u, 511u, 512u, 1022u, 1023u, 8191u, 8192u, 8193u, 20000u}) {
    for (const char* end : {"\r\n", "\n"}) {
      cases.push_back({"long line", text(length) + end + "next" + end, {text(length), "next"}});
    }
  }
  return cases;
}

TEST(LineReader, LineRulesHoldForEveryWayTheBytesArrive) {
  for (const LineCase& c : line_rule_cases()) {
    for (std::size_t chunk : {1u, 2u, 3u, 511u, 512u, 4096u, 8192u}) {
      for (const bool views : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk) +
                     (views ? ", views" : ", copies"));
        ChunkedSource source(c.bytes, chunk);
        LineReader reader(source);
        EXPECT_EQ(views ? read_all_views(reader) : read_all(reader), c.lines);
        EXPECT_FALSE(reader.failed());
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
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(reader.at_end());
    line = "stale";
    EXPECT_TRUE(reader.read_line(line));
    EXPECT_EQ(line, "");
  }
  EXPECT_FALSE(reader.failed());
}

TEST(LineReader, NothingAfterCtrlZIsFetched) {
  ChunkedSource source("T1\r\nT2\x1a" + text(100000), 8);
  LineReader reader(source);
  EXPECT_EQ(read_all(reader), (Lines{"T1", "T2"}));
  EXPECT_EQ(source.reads(), 1);
}

TEST(LineReader, ReadErrorEndsTheInputAndIsRemembered) {
  for (std::size_t chunk : {1u, 3u, 8192u}) {
    SCOPED_TRACE(chunk);
    ChunkedSource source("T1\r\nT2 cut short\r\n", chunk, 9);
    LineReader reader(source);
    std::string line;
    ASSERT_TRUE(reader.read_line(line));
    EXPECT_EQ(line, "T1");
    EXPECT_FALSE(reader.at_end());
    EXPECT_FALSE(reader.read_line(line));
    EXPECT_EQ(line, "T2 cu");
    EXPECT_TRUE(reader.failed());
    EXPECT_TRUE(reader.at_end());
    const int reads = source.reads();
    EXPECT_TRUE(reader.read_line(line));  // the end, already reported
    EXPECT_EQ(line, "");
    EXPECT_EQ(source.reads(), reads);
    EXPECT_TRUE(reader.failed());
  }
}

TEST(LineReader, ReadErrorBeforeAnyByteIsAtEnd) {
  ChunkedSource source("T1\r\n", 8192, 0);
  LineReader reader(source);
  EXPECT_TRUE(reader.at_end());
  EXPECT_TRUE(reader.failed());
}

TEST(LineReader, LineWithoutMemoryIsAReadFailure) {
  const std::string long_line = text(300000);
  ChunkedSource source("short\r\n" + long_line + "\r\nafter\r\n", 8192);
  LineReader reader(source);
  std::string line;
  ASSERT_TRUE(reader.read_line(line));
  EXPECT_EQ(line, "short");
  g_allocation_limit = 100000;
  const bool read = reader.read_line(line);
  g_allocation_limit = 0;
  EXPECT_FALSE(read);
  EXPECT_TRUE(reader.failed());
  EXPECT_TRUE(reader.at_end());
  EXPECT_LT(line.size(), long_line.size());
}

}  // namespace
}  // namespace quibrel
