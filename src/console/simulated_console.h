#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_api.h"

namespace quibrel {

/// A console for tests: a screen buffer of cells with its size, window and cursor, an input
/// queue and a record of what went out through WriteFile. Each call behaves as the Windows
/// documentation describes it; any call can be made to fail by its name.
class SimulatedConsole final : public platform::ConsoleApi {
 public:
  /// A buffer of `width` x `height` blank cells in attribute 7, the window over `window_top` to
  /// `window_bottom` across the whole width, the cursor at the window's top-left.
  SimulatedConsole(int width, int height, int window_top, int window_bottom);

  // The state, open to the tests.
  platform::Coord size;
  platform::Coord cursor;
  platform::SmallRect window;
  std::uint16_t attributes = 7;
  std::vector<platform::CharCell> cells;
  std::uint32_t input_mode = 0x01F7;
  bool input_is_console = true;
  bool output_is_console = true;
  std::deque<platform::InputRecord> input;
  std::string file_output;                     // what WriteFile wrote to standard output
  std::uint32_t write_file_limit = 0;          // when nonzero, WriteFile writes at most this much
  std::set<std::string, std::less<>> failing;  // names of the calls that fail
  std::map<std::string, int, std::less<>> calls;  // how often each call was made
  std::uint32_t slept_ms = 0;
  std::function<void()> on_sleep;                       // runs after each Sleep
  std::function<void(std::string_view)> on_write_file;  // runs after each WriteFile, with its bytes

  /// The text of a row, trailing spaces removed.
  std::string row(int y) const;
  /// Every row of the window, as `row` gives them.
  std::vector<std::string> window_rows() const;
  /// Writes text into the buffer directly, one row per string from row `first`.
  void fill_rows(int first, const std::vector<std::string>& rows);
  platform::CharCell& at(int x, int y);
  const platform::CharCell& at(int x, int y) const;

  platform::ConsoleHandle GetStdHandle(platform::StdHandle which) override;
  bool GetConsoleMode(platform::ConsoleHandle handle, std::uint32_t& mode) override;
  bool SetConsoleMode(platform::ConsoleHandle handle, std::uint32_t mode) override;
  bool GetConsoleScreenBufferInfo(platform::ConsoleHandle output,
                                  platform::ScreenBufferInfo& info) override;
  bool WriteConsoleOutputA(platform::ConsoleHandle output, const platform::CharCell* buffer,
                           platform::Coord buffer_size, platform::Coord buffer_origin,
                           platform::SmallRect& region) override;
  bool ScrollConsoleScreenBufferA(platform::ConsoleHandle output, const platform::SmallRect& scroll,
                                  platform::Coord destination, platform::CharCell fill) override;
  bool FillConsoleOutputAttribute(platform::ConsoleHandle output, std::uint16_t attributes,
                                  std::uint32_t length, platform::Coord start,
                                  std::uint32_t& written) override;
  bool FillConsoleOutputCharacterA(platform::ConsoleHandle output, char ch, std::uint32_t length,
                                   platform::Coord start, std::uint32_t& written) override;
  bool SetConsoleCursorPosition(platform::ConsoleHandle output, platform::Coord position) override;
  bool SetConsoleWindowInfo(platform::ConsoleHandle output, bool absolute,
                            const platform::SmallRect& window_rect) override;
  bool WriteFile(platform::ConsoleHandle handle, const char* bytes, std::uint32_t length,
                 std::uint32_t& written) override;
  bool PeekConsoleInputA(platform::ConsoleHandle handle, platform::InputRecord& record,
                         std::uint32_t& count) override;
  bool ReadConsoleInputA(platform::ConsoleHandle handle, platform::InputRecord& record,
                         std::uint32_t& count) override;
  std::uint32_t MapVirtualKeyA(std::uint32_t code, std::uint32_t map_type) override;
  void Sleep(std::uint32_t milliseconds) override;

 private:
  /// Counts the call; true when the test made it fail.
  bool fails(std::string_view call);
  bool is_output(platform::ConsoleHandle handle) const;
  bool is_input(platform::ConsoleHandle handle) const;
  bool inside(int x, int y) const;
  template <typename SetCell>
  bool fill(std::string_view call, platform::ConsoleHandle output, std::uint32_t length,
            platform::Coord start, std::uint32_t& written, SetCell set_cell);

  char input_tag_ = 0;
  char output_tag_ = 0;
};

/// A key event as a Windows console reports it.
platform::InputRecord key_record(bool down, std::uint16_t virtual_key, std::uint16_t scan,
                                 char ch = 0, std::uint32_t state = 0, std::uint16_t repeat = 1);

}  // namespace quibrel
