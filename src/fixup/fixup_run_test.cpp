#include "fixup/fixup_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fixup/fixup_run_test_fixture.h"
#include "support/allocation_limit.h"
#include "textfile/line_reader.h"

namespace quibrel::fixup_test {
namespace {

TEST_F(FixupRunTest, CompleteRunsGiveTheRecordsAndTheSummary) {
  const std::string long_first(600, 'F');
  const std::string l299(299, 'a');
  struct Case {
    std::string input;
    std::string output;
    std::string count;
  };
  const Case cases[] = {
      {"", "", "0"},
      {long_first, long_first + "\r\n", "1"},
      {"\r\nx\r\n", "\r\nx" + kTail + "\r\n", "2"},
      {"H\r\n" + l299 + "\r\n" + l299 + "XYZ\nshort\r\n\r\nlast",
       "H\r\n" + l299 + kTail + "\r\n" + l299 + kTail + "\r\nshort" + kTail + "\r\n" + kTail +
           "\r\nlast" + kTail + "\r\n",
       "6"},
      {std::string("1\r\n\0\x80\xff", 6), std::string("1\r\n\0\x80\xff", 6) + kTail + "\r\n", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    api_.file_output.clear();
    write_file(input_, c.input);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(read_file(output_), c.output);
    EXPECT_EQ(api_.file_output, complete_messages(c.count));
  }
}

// A line of any length goes through in memory that does not grow with it: line 1 in pieces,
// a later line as far as its record keeps it. With no single allocation above 64 KiB to be
// had, lines of 1 MiB run like any other.
TEST_F(FixupRunTest, LongLinesNeedNoMemoryOfTheirLength) {
  std::string first(1 << 20, ' ');
  std::string later(1 << 20, ' ');
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<char>('A' + i % 23);
    later[i] = static_cast<char>('a' + i % 19);
  }
  write_file(input_, first + "\r\n" + later + "\r\nshort\r\n");
  int status = -2;
  {
    const AllocationLimit limit(64 * 1024);
    status = run();
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(api_.file_output, complete_messages("3"));
  const std::string expected =
      first + "\r\n" + later.substr(0, 299) + kTail + "\r\nshort" + kTail + "\r\n";
  const std::string output = read_file(output_);
  EXPECT_EQ(output.size(), expected.size());
  EXPECT_TRUE(output == expected) << "the output differs";  // a megabyte: not printed
}

// A later line that the end of an 8192-byte read cuts is the one whose kept bytes are copied,
// into memory of its own. Where that memory cannot be had, the copy would lack the line and
// every line after it: the run reports the input as unreadable and discards the copy. Line 1
// goes through in pieces and needs no such memory. The limit is set once both files are open
// (at "Archivo cargado"), below the first allocation for kept bytes, 270 bytes here.
TEST_F(FixupRunTest, LackOfMemoryForALineCutByAReadEndsInAReadError) {
  std::string lines;
  std::string records;
  for (int n = 0; n < 80; ++n) {
    const std::string line(97, static_cast<char>('a' + n % 26));
    lines += line + "\r\n";
    records += line + kTail + "\r\n";
  }
  const std::string cut_later = "H\r\n" + lines + std::string(400, 'L') + "\r\nend\r\n";
  const std::string cut_first = std::string(9000, 'F') + "\r\n" + lines + "end\r\n";
  ASSERT_GT(cut_later.find('L') + 400, LineReader::kBufferSize);
  ASSERT_LT(cut_later.find('L') + 256, LineReader::kBufferSize);
  struct Case {
    const char* name;
    const std::string& input;
    bool complete;
  };
  for (const Case& c : {Case{"a later line", cut_later, false}, Case{"line 1", cut_first, true}}) {
    SCOPED_TRACE(c.name);
    write_file(input_, c.input);
    write_file(output_, "OLD\r\n");
    api_.file_output.clear();
    api_.file_output.reserve(4096);  // the record of the messages grows no more under the limit
    std::optional<AllocationLimit> limit;
    api_.on_write_file = [&](std::string_view bytes) {
      if (bytes.starts_with("Archivo cargado: ")) limit.emplace(256);
    };
    const int status = run();
    limit.reset();
    if (c.complete) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(api_.file_output, complete_messages("82"));
      EXPECT_EQ(read_file(output_),
                std::string(9000, 'F') + "\r\n" + records + "end" + kTail + "\r\n");
    } else {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(api_.file_output, introduction() + "Archivo cargado: " + input_ + "\r\n" +
                                      "ERROR: reading file " + input_ + "\r\n");
      EXPECT_FALSE(fs::exists(path_of_utf8(output_)));
    }
  }
}

TEST_F(FixupRunTest, ExistingOutputIsReplacedEntirely) {
  write_file(output_, std::string(5000, 'z'));
  write_file(input_, "only\r\n");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_file(output_), "only\r\n");
}

TEST_F(FixupRunTest, MissingInputCreatesNoOutput) {
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(api_.file_output, introduction() + "ERROR: opening file " + input_ + "\r\n");
  EXPECT_FALSE(fs::exists(path_of_utf8(output_)));
}

TEST_F(FixupRunTest, UnusableOutputPathIsReported) {
  write_file(input_, "a\r\nb\r\n");
  output_ = utf8_of(path_of_utf8(folder_.path("missing")) / "Mod347_ok.txt");
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(api_.file_output, introduction() + "ERROR: opening file " + output_ + "\r\n");
}

TEST_F(FixupRunTest, OutputThatIsTheInputFileIsRefusedWithBothLeftWhole) {
  const std::string bytes = "H\r\n" + std::string(400, 'x') + "\r\n";
  write_file(input_, bytes);
  fs::create_hard_link(path_of_utf8(input_), path_of_utf8(output_));
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(api_.file_output, introduction() + "ERROR: opening file " + output_ + "\r\n");
  EXPECT_EQ(read_file(input_), bytes);
  EXPECT_EQ(read_file(output_), bytes);  // the link itself is left too
}

TEST(CountForm, IsASpaceThenTheDigits) {
  struct Case {
    std::int64_t count;
    const char* text;
  };
  for (const Case c : {Case{0, " 0"}, Case{1, " 1"}, Case{37, " 37"}, Case{1000000, " 1000000"},
                       Case{INT64_MAX, " 9223372036854775807"}, Case{-5, "-5"}}) {
    EXPECT_EQ(count_form(c.count), c.text);
  }
}

}  // namespace
}  // namespace quibrel::fixup_test
