/*
 * Implements the console API in memory: a row-major grid of character cells with a cursor and a
 * visible window, a queue of input records, and a text sink for WriteFile. Handles are the
 * addresses of two private tags, and output_is_console and input_is_console decide whether each
 * tag counts as a console. Every API method except MapVirtualKeyA and Sleep first calls fails().
 * That call counts it by name in calls and refuses it when the name is in failing, so a test can
 * check which calls ran and make any one of them fail.
 */
#include "console/simulated_console.h"

#include <algorithm>

#include "platform/us_keyboard.h"

namespace quibrel {

using platform::as_int16;
using platform::CharCell;
using platform::ConsoleHandle;
using platform::Coord;
using platform::SmallRect;

namespace {

// Each edge is clamped on its own, so a rectangle wholly outside the buffer comes back inverted,
// and the loops that use it then do nothing.
SmallRect clipped(const SmallRect& rect, Coord size) {
  return SmallRect{std::max<std::int16_t>(rect.left, 0), std::max<std::int16_t>(rect.top, 0),
                   std::min<std::int16_t>(rect.right, as_int16(size.x - 1)),
                   std::min<std::int16_t>(rect.bottom, as_int16(size.y - 1))};
}

}  // namespace

// Every cell starts as a space with attribute 7. The cursor starts at column 0 of window_top, and
// the window spans the full width over rows window_top to window_bottom.
SimulatedConsole::SimulatedConsole(int width, int height, int window_top, int window_bottom)
    : size{as_int16(width), as_int16(height)},
      cursor{0, as_int16(window_top)},
      window{0, as_int16(window_top), as_int16(width - 1), as_int16(window_bottom)},
      cells(static_cast<std::size_t>(width * height), CharCell{' ', 7}) {}

// Row-major index with no bounds check, so callers must pass a position inside the buffer.
CharCell& SimulatedConsole::at(int x, int y) {
  return cells[static_cast<std::size_t>(y * size.x + x)];
}

const CharCell& SimulatedConsole::at(int x, int y) const {
  return cells[static_cast<std::size_t>(y * size.x + x)];
}

// Trailing spaces are dropped. For an all-space row, find_last_not_of gives npos, npos + 1 wraps
// to 0, and the row becomes empty.
std::string SimulatedConsole::row(int y) const {
  std::string text;
  for (int x = 0; x < size.x; ++x) text += at(x, y).ch;
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> SimulatedConsole::window_rows() const {
  std::vector<std::string> rows;
  for (int y = window.top; y <= window.bottom; ++y) rows.push_back(row(y));
  return rows;
}

// Sets characters only and leaves attributes as they are. Row i goes to y = first + i, and cells
// past the end of each string keep their content.
void SimulatedConsole::fill_rows(int first, const std::vector<std::string>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int y = first + static_cast<int>(i);
    for (std::size_t x = 0; x < rows[i].size(); ++x) at(static_cast<int>(x), y).ch = rows[i][x];
  }
}

bool SimulatedConsole::fails(std::string_view call) {
  ++calls[std::string(call)];
  return failing.find(call) != failing.end();
}

// Clearing output_is_console makes the console calls that check it return false, while WriteFile
// still accepts the output tag.
bool SimulatedConsole::is_output(ConsoleHandle handle) const {
  return handle == &output_tag_ && output_is_console;
}

bool SimulatedConsole::is_input(ConsoleHandle handle) const {
  return handle == &input_tag_ && input_is_console;
}

bool SimulatedConsole::inside(int x, int y) const {
  return x >= 0 && y >= 0 && x < size.x && y < size.y;
}

ConsoleHandle SimulatedConsole::GetStdHandle(platform::StdHandle which) {
  if (fails("GetStdHandle")) return nullptr;
  return which == platform::StdHandle::Input ? &input_tag_ : &output_tag_;
}

bool SimulatedConsole::GetConsoleMode(ConsoleHandle handle, std::uint32_t& mode) {
  if (fails("GetConsoleMode")) return false;
  if (is_input(handle))
    mode = input_mode;
  else if (is_output(handle))
    mode = 0x0003;
  else
    return false;
  return true;
}

bool SimulatedConsole::SetConsoleMode(ConsoleHandle handle, std::uint32_t mode) {
  if (fails("SetConsoleMode") || !is_input(handle)) return false;
  input_mode = mode;
  return true;
}

bool SimulatedConsole::GetConsoleScreenBufferInfo(ConsoleHandle output,
                                                  platform::ScreenBufferInfo& info) {
  if (fails("GetConsoleScreenBufferInfo") || !is_output(output)) return false;
  info = platform::ScreenBufferInfo{size, cursor, attributes, window, size};
  return true;
}

// The region is clipped to the screen buffer and to the cells the source holds from its
// origin; it receives the rectangle actually written. A source of more cells than one call
// takes is refused, as by the system's adapter.
bool SimulatedConsole::WriteConsoleOutputA(ConsoleHandle output, const CharCell* buffer,
                                           Coord buffer_size, Coord buffer_origin,
                                           SmallRect& region) {
  if (fails("WriteConsoleOutputA") || !is_output(output)) return false;
  // The limit applies to the whole source buffer, not to the region written.
  if (buffer_size.x * buffer_size.y > platform::kMaxCellsPerWrite) return false;
  // Region columns 2 to 10 on row 1 with a 5 by 1 source from origin (0, 0): right becomes min(10,
  // 2 + 5 - 0 - 1) = 6, so columns 2 to 6 are written and region comes back as 2 to 6.
  SmallRect target = clipped(region, size);
  target.right = std::min<std::int16_t>(
      target.right, as_int16(region.left + buffer_size.x - buffer_origin.x - 1));
  target.bottom = std::min<std::int16_t>(
      target.bottom, as_int16(region.top + buffer_size.y - buffer_origin.y - 1));
  for (int y = target.top; y <= target.bottom; ++y) {
    for (int x = target.left; x <= target.right; ++x) {
      // Source positions use the caller's region rather than the clipped target, so a region
      // starting at column -3 skips three source columns. For this reason region is overwritten
      // only after the loop.
      const int source_x = buffer_origin.x + x - region.left;
      const int source_y = buffer_origin.y + y - region.top;
      at(x, y) = buffer[source_y * buffer_size.x + source_x];
    }
  }
  region = target;
  return true;
}

// Without a clip rectangle: the source moves to the destination, and the cells of the source
// that the destination does not cover take the fill.
bool SimulatedConsole::ScrollConsoleScreenBufferA(ConsoleHandle output, const SmallRect& scroll,
                                                  Coord destination, CharCell fill) {
  if (fails("ScrollConsoleScreenBufferA") || !is_output(output)) return false;
  const SmallRect source = clipped(scroll, size);
  if (source.left > source.right || source.top > source.bottom) return false;
  // The snapshot lets source and destination overlap. Every source cell takes the fill first, then
  // each old source cell is copied to its destination, and copies that land outside the buffer are
  // dropped. Scrolling rows 1 to 24 to (0, 0) gives dy = -1, so rows 0 to 23 get old rows 1 to 24
  // and row 24 keeps the fill.
  const std::vector<CharCell> before = cells;
  const int dx = destination.x - source.left;
  const int dy = destination.y - source.top;
  for (int y = source.top; y <= source.bottom; ++y) {
    for (int x = source.left; x <= source.right; ++x) at(x, y) = fill;
  }
  for (int y = source.top; y <= source.bottom; ++y) {
    for (int x = source.left; x <= source.right; ++x) {
      if (inside(x + dx, y + dy)) {
        at(x + dx, y + dy) = before[static_cast<std::size_t>(y * size.x + x)];
      }
    }
  }
  return true;
}

// Both fills run from `start` along the rows and stop at the end of the buffer.
template <typename SetCell>
bool SimulatedConsole::fill(std::string_view call, ConsoleHandle output, std::uint32_t length,
                            Coord start, std::uint32_t& written, SetCell set_cell) {
  written = 0;
  if (fails(call) || !is_output(output)) return false;
  // The start is a row-major index, so a run past the end of a row continues on the next one. On
  // an 80 by 25 buffer, 5 cells from (78, 0) cover (78, 0), (79, 0) and (0, 1) to (2, 1). From
  // (78, 24), only 2 are written.
  auto cell = static_cast<std::size_t>(start.y * size.x + start.x);
  for (; written < length && cell < cells.size(); ++written, ++cell) set_cell(cells[cell]);
  return true;
}

bool SimulatedConsole::FillConsoleOutputAttribute(ConsoleHandle output, std::uint16_t attrs,
                                                  std::uint32_t length, Coord start,
                                                  std::uint32_t& written) {
  return fill("FillConsoleOutputAttribute", output, length, start, written,
              [attrs](CharCell& cell) { cell.attributes = attrs; });
}

bool SimulatedConsole::FillConsoleOutputCharacterA(ConsoleHandle output, char ch,
                                                   std::uint32_t length, Coord start,
                                                   std::uint32_t& written) {
  return fill("FillConsoleOutputCharacterA", output, length, start, written,
              [ch](CharCell& cell) { cell.ch = ch; });
}

// As on Windows, the window moves to show a cursor that is placed outside it.
bool SimulatedConsole::SetConsoleCursorPosition(ConsoleHandle output, Coord position) {
  if (fails("SetConsoleCursorPosition") || !is_output(output)) return false;
  if (!inside(position.x, position.y)) return false;
  cursor = position;
  // The window moves just far enough to include the cursor and keeps its height and columns. With
  // rows 0 to 24 shown in a 50-row buffer, a cursor on row 30 gives shift 6, and the window
  // becomes rows 6 to 30.
  int shift = 0;
  if (position.y > window.bottom) shift = position.y - window.bottom;
  if (position.y < window.top) shift = position.y - window.top;
  window.top = as_int16(window.top + shift);
  window.bottom = as_int16(window.bottom + shift);
  return true;
}

bool SimulatedConsole::SetConsoleWindowInfo(ConsoleHandle output, bool absolute,
                                            const SmallRect& window_rect) {
  if (fails("SetConsoleWindowInfo") || !is_output(output)) return false;
  SmallRect next = window_rect;
  // Relative values are added to each current edge, so (0, 1, 0, 1) moves the window down one row;
  // an inverted or out-of-buffer result leaves the window unchanged.
  if (!absolute) {
    next = SmallRect{as_int16(window.left + next.left), as_int16(window.top + next.top),
                     as_int16(window.right + next.right), as_int16(window.bottom + next.bottom)};
  }
  if (next.left > next.right || next.top > next.bottom) return false;
  if (!inside(next.left, next.top) || !inside(next.right, next.bottom)) return false;
  window = next;
  return true;
}

bool SimulatedConsole::WriteFile(ConsoleHandle handle, const char* bytes, std::uint32_t length,
                                 std::uint32_t& written) {
  written = 0;
  if (fails("WriteFile") || handle != &output_tag_) return false;
  // A nonzero write_file_limit caps the bytes taken per call, so 10 bytes with a limit of 4 report
  // 4 written. file_output and on_write_file see only the accepted bytes.
  written = write_file_limit != 0 ? std::min(length, write_file_limit) : length;
  file_output.append(bytes, written);
  if (on_write_file) on_write_file(std::string_view(bytes, written));
  return true;
}

bool SimulatedConsole::PeekConsoleInputA(ConsoleHandle handle, platform::InputRecord& record,
                                         std::uint32_t& count) {
  count = 0;
  if (fails("PeekConsoleInputA") || !is_input(handle)) return false;
  // An empty queue still succeeds with count 0. A record that is found is copied but stays queued.
  if (input.empty()) return true;
  record = input.front();
  count = 1;
  return true;
}

// A real console would wait for an event; the simulation has none to wait for and fails.
bool SimulatedConsole::ReadConsoleInputA(ConsoleHandle handle, platform::InputRecord& record,
                                         std::uint32_t& count) {
  count = 0;
  if (fails("ReadConsoleInputA") || !is_input(handle) || input.empty()) return false;
  record = input.front();
  input.pop_front();
  count = 1;
  return true;
}

// Never refused, since it skips fails(); any map type other than kMapVkToChar gives 0.
std::uint32_t SimulatedConsole::MapVirtualKeyA(std::uint32_t code, std::uint32_t map_type) {
  ++calls["MapVirtualKeyA"];
  return map_type == platform::kMapVkToChar ? platform::unshifted_char_of(code) : 0;
}

void SimulatedConsole::Sleep(std::uint32_t milliseconds) {
  ++calls["Sleep"];
  // No real wait takes place: the time is only added up, and on_sleep runs after the total
  // includes this call.
  slept_ms += milliseconds;
  if (on_sleep) on_sleep();
}

platform::InputRecord key_record(bool down, std::uint16_t virtual_key, std::uint16_t scan, char ch,
                                 std::uint32_t state, std::uint16_t repeat) {
  platform::InputRecord record;
  record.kind = platform::InputRecord::Kind::Key;
  record.key = platform::KeyEvent{down, repeat, virtual_key, scan, ch, state};
  return record;
}

}  // namespace quibrel
