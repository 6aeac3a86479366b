#include "console/console.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/simulated_console.h"

namespace quibrel {
namespace {

using Rows = std::vector<std::string>;

// A console whose screen shows what the program writes; tests read the cells.
struct ConsoleFixture {
  ConsoleFixture(int width, int height, int window_top, int window_bottom)
      : screen(width, height, window_top, window_bottom) {}
  SimulatedConsole screen;
  Console console{screen};
};

// ---- The console path: what ends up in the cells ----

struct LayoutCase {
  const char* name;
  int width, height, window_top, window_bottom;
  Rows before;  // buffer rows from row 0, written before the run
  int cursor_x, cursor_y;
  Rows lines;        // each printed with print_line
  Rows buffer;       // every buffer row afterwards, from row 0
  int end_x, end_y;  // the cursor afterwards
  int end_window_top;
};

class ConsoleLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(ConsoleLayout, LaysOutTheMessagesInTheScreenBuffer) {
  const LayoutCase& c = GetParam();
  ConsoleFixture f(c.width, c.height, c.window_top, c.window_bottom);
  f.screen.fill_rows(0, c.before);
  f.screen.cursor = {static_cast<std::int16_t>(c.cursor_x), static_cast<std::int16_t>(c.cursor_y)};
  for (const std::string& line : c.lines) f.console.print_line(line);

  Rows buffer;
  for (int y = 0; y < c.height; ++y) buffer.push_back(f.screen.row(y));
  EXPECT_EQ(buffer, c.buffer);
  EXPECT_EQ(f.screen.cursor.x, c.end_x);
  EXPECT_EQ(f.screen.cursor.y, c.end_y);
  EXPECT_EQ(f.screen.window.top, c.end_window_top);
  EXPECT_EQ(f.screen.window.bottom - f.screen.window.top, c.window_bottom - c.window_top);
  EXPECT_TRUE(f.screen.file_output.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleLayout,
    testing::Values(LayoutCase{"lines_within_the_window",
                               10,
                               6,
                               0,
                               2,
                               {},
                               0,
                               0,
                               {"ab", "cd"},
                               {"ab", "cd", "", "", "", ""},
                               0,
                               2,
                               0},
                    LayoutCase{"bottom_row_with_rows_below_moves_the_window",
                               10,
                               6,
                               0,
                               2,
                               {"x", "y"},
                               0,
                               2,
                               {"abc"},
                               {"x", "y", "abc", "", "", ""},
                               0,
                               3,
                               1},
                    LayoutCase{"bottom_row_of_the_buffer_scrolls_its_contents",
                               10,
                               4,
                               1,
                               3,
                               {"r0", "r1", "r2"},
                               0,
                               3,
                               {"abc"},
                               {"r1", "r2", "abc", ""},
                               0,
                               3,
                               1},
                    LayoutCase{"line_as_wide_as_the_buffer_leaves_an_empty_row",
                               10,
                               6,
                               0,
                               4,
                               {},
                               0,
                               0,
                               {"0123456789", "next"},
                               {"0123456789", "", "next", "", "", ""},
                               0,
                               3,
                               0},
                    LayoutCase{"long_line_wraps_over_rows",
                               10,
                               6,
                               0,
                               4,
                               {},
                               0,
                               0,
                               {"abcdefghijklmnopqrstuvw"},
                               {"abcdefghij", "klmnopqrst", "uvw", "", "", ""},
                               0,
                               3,
                               0},
                    LayoutCase{"several_lines_past_the_window_move_it_by_as_many_rows",
                               10,
                               8,
                               0,
                               2,
                               {},
                               0,
                               0,
                               {"a", "b", "c", "d", "e"},
                               {"a", "b", "c", "d", "e", "", "", ""},
                               0,
                               5,
                               3},
                    LayoutCase{"window_reaching_the_buffer_end_then_scrolls",
                               10,
                               4,
                               0,
                               1,
                               {},
                               0,
                               0,
                               {"a", "b", "c", "d", "e"},
                               {"c", "d", "e", ""},
                               0,
                               3,
                               2},
                    LayoutCase{"text_starts_at_the_cursor_column",
                               10,
                               4,
                               0,
                               3,
                               {"abc"},
                               3,
                               0,
                               {"def"},
                               {"abcdef", "", "", ""},
                               0,
                               1,
                               0}),
    [](const testing::TestParamInfo<LayoutCase>& test) { return std::string(test.param.name); });

TEST(ConsoleLayout, CellsTakeTheCurrentColoursAndEveryByteAsItIs) {
  ConsoleFixture f(10, 4, 0, 3);
  f.screen.attributes = 0x1E;
  f.console.print_text("\xF1\x01 z");
  EXPECT_EQ(f.screen.at(0, 0).ch, '\xF1');
  EXPECT_EQ(f.screen.at(1, 0).ch, '\x01');
  for (int x = 0; x < 4; ++x) EXPECT_EQ(f.screen.at(x, 0).attributes, 0x1E) << x;
  EXPECT_EQ(f.screen.at(4, 0).attributes, 7);
  EXPECT_EQ(f.screen.cursor.x, 4);
}

TEST(ConsoleLayout, ScrolledRowsComeBackBlankInTheCurrentColours) {
  ConsoleFixture f(6, 3, 0, 2);
  f.screen.fill_rows(0, {"aaaaaa", "bbbbbb", "cccccc"});
  f.screen.cursor = {0, 2};
  f.screen.attributes = 0x20;
  f.console.print_empty_line();
  EXPECT_EQ(f.screen.row(2), "");
  for (int x = 0; x < 6; ++x) EXPECT_EQ(f.screen.at(x, 2).attributes, 0x20);
  EXPECT_EQ(f.screen.row(1), "cccccc");
}

TEST(ConsoleLayout, OneWriteConsoleOutputCallPerRowPiece) {
  ConsoleFixture f(10, 6, 0, 5);
  f.console.print_text("abcdefghijklmnopqrstuvw");  // three row pieces
  EXPECT_EQ(f.screen.calls["WriteConsoleOutputA"], 3);
  f.console.print_text("\r\nab\rxyz");  // two pieces on the same row
  EXPECT_EQ(f.screen.calls["WriteConsoleOutputA"], 5);
  EXPECT_EQ(f.screen.row(3), "xyz");
}

// A row wider than one call takes goes out in pieces of at most that many cells.
TEST(ConsoleLayout, ARowWiderThanOneCallTakesIsWrittenInPieces) {
  ConsoleFixture f(1200, 3, 0, 2);
  const std::string text(1100, 'w');
  f.console.print_text(text);
  EXPECT_EQ(f.screen.row(0), text);
  EXPECT_EQ(f.screen.calls["WriteConsoleOutputA"], 3);
}

// The window rows are taken at the first console write: a window resized later keeps the
// output within that many rows from its top, and is no longer moved. A cursor left below those
// rows scrolls them by more than one row at once: every row that frees comes back blank, those
// the scroll itself uncovers and those it does not.
struct ChangedWindowCase {
  const char* name;
  Rows before;  // buffer rows from row 0, written before the run; the cursor is on the next
  int window_top, window_bottom;    // the window at the first write
  int changed_top, changed_bottom;  // the window after it
  Rows buffer;                      // every buffer row after the later lines
  int end_y;                        // the cursor's row afterwards
};

void PrintTo(const ChangedWindowCase& c, std::ostream* out) {
  *out << c.name;
}

class ChangedWindow : public testing::TestWithParam<ChangedWindowCase> {};

TEST_P(ChangedWindow, KeepsTheRowsOfTheFirstWriteAndBlanksEveryFreedRow) {
  const ChangedWindowCase& c = GetParam();
  ConsoleFixture f(8, 10, c.window_top, c.window_bottom);
  f.screen.fill_rows(0, c.before);
  f.screen.cursor = {0, static_cast<std::int16_t>(c.before.size())};
  f.console.print_line("one");
  f.screen.window.top = static_cast<std::int16_t>(c.changed_top);
  f.screen.window.bottom = static_cast<std::int16_t>(c.changed_bottom);
  for (const char* line : {"two", "three"}) f.console.print_line(line);

  Rows buffer;
  for (int y = 0; y < 10; ++y) buffer.push_back(f.screen.row(y));
  EXPECT_EQ(buffer, c.buffer);
  EXPECT_EQ(f.screen.cursor.x, 0);
  EXPECT_EQ(f.screen.cursor.y, c.end_y);
  EXPECT_EQ(f.screen.window.top, c.changed_top);
  EXPECT_EQ(f.screen.window.bottom, c.changed_bottom);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedWindow,
    testing::Values(
        // Three rows kept (0 to 2), scrolled one row at a time.
        ChangedWindowCase{"made_taller_below", {}, 0, 2, 0, 5,
                          {"two", "three", "", "", "", "", "", "", "", ""}, 2},
        // "one" moves the window to rows 5-7; its top is then dragged up to row 2, so rows 2-4
        // are kept and the cursor, at row 7, scrolls them by four rows: the scroll moves row 4
        // to row 0 and blanks row 4, rows 1-3 are filled.
        ChangedWindowCase{"made_taller_above_the_cursor", {"r0", "r1", "r2", "r3", "r4", "r5"},
                          4, 6, 2, 7, {"", "", "", "three", "", "r5", "one", "two", "", ""}, 4},
        // "one" moves the window to rows 6-8; its top is then dragged up to row 0, so rows 0-2
        // are kept and the cursor, at row 8, scrolls them by seven rows: all three are freed,
        // and only the fill blanks them.
        ChangedWindowCase{"made_taller_up_to_the_top",
                          {"r0", "r1", "r2", "r3", "r4", "r5", "r6"}, 5, 7, 0, 8,
                          {"", "three", "", "r3", "r4", "r5", "r6", "one", "two", ""}, 2}),
    [](const testing::TestParamInfo<ChangedWindowCase>& test) {
      return std::string(test.param.name);
    });
// clang-format on

TEST(ConsoleLayout, CursorEndsWhereTheTextEndsAndTheWindowFollowsIt) {
  ConsoleFixture f(10, 20, 0, 3);
  for (int i = 0; i < 6; ++i) f.console.print_line("line");
  EXPECT_EQ(f.screen.cursor.y, 6);
  EXPECT_EQ(f.screen.window.bottom, 6);
  EXPECT_EQ(f.screen.calls["SetConsoleCursorPosition"], 12);
}

// ---- Choice of path, acquisition and failures ----

struct RawCase {
  const char* name;
  int width, height, window_top, window_bottom;
  bool output_is_console;
};

class RawPath : public testing::TestWithParam<RawCase> {};

TEST_P(RawPath, BytesGoOutUnchangedThroughWriteFile) {
  const RawCase& c = GetParam();
  ConsoleFixture f(c.width, c.height, c.window_top, c.window_bottom);
  f.screen.output_is_console = c.output_is_console;
  f.console.print_line("Programa: quibrel.exe");
  f.console.print_empty_line();
  f.console.print_text("ab\rc\nd");
  EXPECT_EQ(f.screen.file_output, "Programa: quibrel.exe\r\n\r\nab\rc\nd");
  EXPECT_EQ(f.screen.calls["WriteConsoleOutputA"], 0);
  EXPECT_EQ(f.screen.row(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, RawPath,
                         testing::Values(RawCase{"redirected_output", 80, 25, 0, 24, false},
                                         RawCase{"window_one_row_high", 80, 25, 3, 3, true},
                                         RawCase{"buffer_one_column_wide", 1, 25, 0, 24, true}),
                         [](const testing::TestParamInfo<RawCase>& test) {
                           return std::string(test.param.name);
                         });

TEST(RawPath, ShortWritesAreContinuedAndAFailureDropsTheRest) {
  ConsoleFixture f(80, 25, 0, 24);
  f.screen.output_is_console = false;
  f.screen.write_file_limit = 3;
  f.console.print_text("Procesadas 12 filas");
  EXPECT_EQ(f.screen.file_output, "Procesadas 12 filas");
  EXPECT_EQ(f.screen.calls["WriteFile"], 7);
  f.screen.failing.insert("WriteFile");
  f.console.print_line("lost");
  f.screen.failing.clear();
  f.console.print_text("kept");
  EXPECT_EQ(f.screen.file_output, "Procesadas 12 filaskept");
}

TEST(Acquisition, FirstWriteFetchesTheHandlesOnceAndTurnsOnProcessedInput) {
  ConsoleFixture f(80, 25, 0, 24);
  f.screen.input_mode = 0x01F6;  // processed input off, every other bit on
  f.console.write_bytes("", 0);
  EXPECT_EQ(f.screen.input_mode, 0x01F7u);
  EXPECT_EQ(f.screen.calls["GetStdHandle"], 2);
  EXPECT_EQ(f.screen.calls["WriteConsoleOutputA"] + f.screen.calls["WriteFile"], 0);
  EXPECT_EQ(f.screen.calls["SetConsoleCursorPosition"], 0);
  f.console.print_line("x");
  f.console.print_line("y");
  EXPECT_EQ(f.screen.calls["GetStdHandle"], 2);
  EXPECT_EQ(f.screen.calls["SetConsoleMode"], 1);
}

TEST(Acquisition, InputThatIsNotAConsoleKeepsItsModeAlone) {
  ConsoleFixture f(80, 25, 0, 24);
  f.screen.input_is_console = false;
  f.console.print_line("x");
  EXPECT_EQ(f.screen.calls["SetConsoleMode"], 0);
  EXPECT_EQ(f.screen.row(0), "x");
}

TEST(ConsoleFailures, ScreenBufferUnreadableAtAcquisitionMeansTheRawPath) {
  ConsoleFixture f(80, 25, 0, 24);
  f.screen.failing.insert("GetConsoleScreenBufferInfo");
  f.console.print_line("hola");
  EXPECT_EQ(f.screen.file_output, "hola\r\n");
  EXPECT_EQ(f.screen.row(0), "");
}

// Within a console write: the window's top-left corner, 80 x 25 cells and attribute 7.
TEST(ConsoleFailures, ScreenBufferUnreadableWithinAWriteUsesTheDefaults) {
  ConsoleFixture f(100, 40, 5, 20);
  f.screen.cursor = {30, 12};
  f.screen.attributes = 0x4F;
  f.console.write_bytes("", 0);  // acquired with the real rectangle
  f.screen.failing.insert("GetConsoleScreenBufferInfo");
  f.console.print_text("ab");
  EXPECT_EQ(f.screen.row(5), "ab");
  EXPECT_EQ(f.screen.at(0, 5).attributes, 7);
  EXPECT_EQ(f.screen.cursor.x, 2);
  EXPECT_EQ(f.screen.cursor.y, 5);
  f.console.print_text("cd");  // the rectangle could not be read again: raw path
  EXPECT_EQ(f.screen.file_output, "cd");
}

TEST(ConsoleFailures, FailedCellWriteDropsTheRestAndLeavesTheCursorAtThePiece) {
  ConsoleFixture f(10, 6, 0, 5);
  f.console.print_text("abc");
  f.screen.failing.insert("WriteConsoleOutputA");
  f.console.print_text("def");
  EXPECT_EQ(f.screen.cursor.x, 3);
  EXPECT_EQ(f.screen.cursor.y, 0);
  f.screen.failing.clear();
  f.console.print_text("g");
  EXPECT_EQ(f.screen.row(0), "abcg");
  EXPECT_TRUE(f.screen.file_output.empty());
}

// ---- The pause ----

struct PauseFixture : ConsoleFixture {
  PauseFixture() : ConsoleFixture(80, 25, 0, 24) { console.print_line("Puede cerrar la ventana"); }
  // Queues `record` once the pause has slept `sleeps` times.
  void arrive_after(int sleeps, platform::InputRecord record) {
    screen.on_sleep = [this, sleeps, record] {
      if (screen.calls["Sleep"] == sleeps) screen.input.push_back(record);
    };
  }
};

const platform::InputRecord kLetterDown = key_record(true, 'A', 30, 'a');
const platform::InputRecord kShiftDown = key_record(true, 0x10, 42, 0, platform::kShiftPressed);

TEST(Pause, KeyTypedDuringTheRunEndsItAtTheFirstCheckAndEverythingIsConsumed) {
  PauseFixture f;
  platform::InputRecord mouse;
  mouse.kind = platform::InputRecord::Kind::Mouse;
  f.screen.input = {kShiftDown, kLetterDown, key_record(false, 'A', 30, 'a'), mouse};
  f.console.wait_for_key();
  EXPECT_EQ(f.screen.slept_ms, 0u);
  EXPECT_TRUE(f.screen.input.empty());
}

TEST(Pause, WaitsInFiftyMillisecondStepsUntilAKeyPress) {
  PauseFixture f;
  f.screen.input = {kShiftDown};
  f.arrive_after(4, kLetterDown);
  f.console.wait_for_key();
  EXPECT_EQ(f.screen.calls["Sleep"], 4);
  EXPECT_EQ(f.screen.slept_ms, 200u);
}

TEST(Pause, OtherEventsAndKeyReleasesNeverEndIt) {
  PauseFixture f;
  for (auto kind :
       {platform::InputRecord::Kind::Mouse, platform::InputRecord::Kind::Focus,
        platform::InputRecord::Kind::WindowBufferSize, platform::InputRecord::Kind::Menu}) {
    platform::InputRecord record = kLetterDown;  // key data that must be ignored
    record.kind = kind;
    f.screen.input.push_back(record);
  }
  f.screen.input.push_back(key_record(false, 'A', 30, 'a'));
  f.arrive_after(3, kLetterDown);
  f.console.wait_for_key();
  EXPECT_EQ(f.screen.calls["Sleep"], 3);
}

TEST(Pause, KeyPressRecordedByTheControlHandlerEndsIt) {
  PauseFixture f;
  f.screen.on_sleep = [&f] {
    if (f.screen.calls["Sleep"] == 2) f.console.record_key_press();
  };
  f.console.wait_for_key();
  EXPECT_EQ(f.screen.calls["Sleep"], 2);
}

TEST(Pause, InputThatIsNotAConsoleReturnsAtOnce) {
  ConsoleFixture f(80, 25, 0, 24);
  f.screen.input_is_console = false;
  f.console.print_line("x");
  f.console.wait_for_key();
  EXPECT_EQ(f.screen.slept_ms, 0u);
  EXPECT_TRUE(f.console.polled());
}

int first_polls = 0;
void count_first_poll() {
  ++first_polls;
}

TEST(Pause, FirstPollSetsPolledThenRunsItsSetUpOnce) {
  SimulatedConsole screen(80, 25, 0, 24);
  Console console(screen, count_first_poll);
  console.print_line("x");
  first_polls = 0;
  EXPECT_FALSE(console.polled());
  screen.input = {kLetterDown};
  console.wait_for_key();
  screen.input = {kLetterDown};
  console.wait_for_key();
  console.poll_input();
  EXPECT_TRUE(console.polled());
  EXPECT_EQ(first_polls, 1);
}

TEST(Pause, RepeatCountsAndAltNumbersAcrossPolls) {
  PauseFixture f;
  using platform::kLeftAltPressed;
  f.screen.input = {key_record(true, 'A', 30, 'a', 0, 0),  // repeat count 0: not at all
                    key_record(true, 0x66, 77, 0, kLeftAltPressed)};
  f.console.poll_input();
  f.arrive_after(1, key_record(false, 0x12, 56, 0, 0));  // Alt released: completes 6
  f.console.wait_for_key();
  EXPECT_EQ(f.screen.calls["Sleep"], 1);
}

}  // namespace
}  // namespace quibrel
