// The console path: a write laid out as character cells in the screen buffer, the way the
// console itself would lay out text, moving the window and scrolling the buffer's contents.
#include <algorithm>

#include "console/console.h"

namespace quibrel {

using platform::as_int16;
using platform::CharCell;
using platform::Coord;
using platform::SmallRect;

namespace {

// Cells handed to one WriteConsoleOutputA call. A row piece longer than this, which only a
// screen buffer wider than any message could hold, takes several calls.
constexpr auto kPieceCells = static_cast<std::size_t>(platform::kMaxCellsPerWrite);

// What a console write goes on with when the screen buffer cannot be read.
constexpr Coord kDefaultBufferSize{80, 25};
constexpr std::uint16_t kDefaultAttributes = 7;

bool is_line_control(char byte) {
  return byte == '\r' || byte == '\n';
}

}  // namespace

// The state of one console write: the cursor, the buffer it moves in, the rows the output keeps
// to, and how far the window is to move down at the end of the write.
struct Console::Layout {
  Coord cursor;
  Coord size = kDefaultBufferSize;
  std::uint16_t attributes = kDefaultAttributes;
  SmallRect window;  // the window as the write found it
  int bottom = 0;    // the last visible row, the window's move included
  int last_row = 0;  // past this row the buffer's contents scroll up
  bool window_moves = false;
  int window_shift = 0;
};

void Console::write_console(const char* bytes, std::size_t length) {
  Layout layout = start_layout();
  const char* const end = bytes + length;
  while (bytes < end) {
    // A cursor found past the right edge (a buffer narrower than assumed) wraps first.
    if (*bytes == '\n' || layout.cursor.x >= layout.size.x) {
      if (*bytes == '\n') ++bytes;
      next_row(layout);
    } else if (*bytes == '\r') {
      ++bytes;
      layout.cursor.x = 0;
    } else {
      const auto room = static_cast<std::size_t>(layout.size.x - layout.cursor.x);
      const char* const piece_end = std::find_if(
          bytes, bytes + std::min(room, static_cast<std::size_t>(end - bytes)), is_line_control);
      if (!write_piece(bytes, static_cast<std::size_t>(piece_end - bytes), layout)) break;
      bytes = piece_end;
      if (layout.cursor.x >= layout.size.x) next_row(layout);  // past the right edge
    }
  }
  finish_console_write(layout);
}

// The cursor, buffer size and colours of the screen buffer, or the defaults when it cannot be
// read. The number of window rows is the one found at the first console write: once the window
// has changed height, the output keeps to that many rows from its top and no longer moves it.
Console::Layout Console::start_layout() {
  Layout layout;
  platform::ScreenBufferInfo info;
  if (api_.GetConsoleScreenBufferInfo(output_, info) && info.size.x > 0 && info.size.y > 0) {
    layout.cursor = info.cursor;
    layout.size = info.size;
    layout.attributes = info.attributes;
    layout.window = info.window;
  } else {
    layout.cursor = Coord{0, window_.top};
    layout.window = window_;
  }
  if (window_rows_ == 0) window_rows_ = window_.bottom - window_.top + 1;
  const int last_buffer_row = layout.size.y - 1;
  layout.bottom = layout.window.bottom;
  layout.window_moves = layout.window.bottom - layout.window.top + 1 == window_rows_;
  layout.last_row = layout.window_moves
                        ? last_buffer_row
                        : std::min(layout.window.top + window_rows_ - 1, last_buffer_row);
  return layout;
}

// One run of text on one row, from the cursor on. A failed call drops the rest of the write
// and leaves the cursor where that call began.
bool Console::write_piece(const char* bytes, std::size_t length, Layout& layout) {
  CharCell cells[kPieceCells];
  while (length > 0) {
    const std::size_t count = std::min(length, kPieceCells);
    std::transform(bytes, bytes + count, cells, [&](char byte) {
      return CharCell{byte, layout.attributes};
    });
    const auto width = as_int16(static_cast<int>(count));
    SmallRect region{layout.cursor.x, layout.cursor.y, as_int16(layout.cursor.x + width - 1),
                     layout.cursor.y};
    if (!api_.WriteConsoleOutputA(output_, cells, Coord{width, 1}, Coord{0, 0}, region)) {
      return false;
    }
    layout.cursor.x = as_int16(layout.cursor.x + width);
    bytes += count;
    length -= count;
  }
  return true;
}

// Column 0 of the next row. Below the window, the window follows the cursor down the buffer
// while there are rows below it; past the last row, the buffer's contents scroll up instead.
void Console::next_row(Layout& layout) {
  int row = layout.cursor.y + 1;
  layout.cursor.x = 0;
  const int last_buffer_row = layout.size.y - 1;
  if (layout.window_moves && row > layout.bottom && layout.bottom < last_buffer_row) {
    const int shift = std::min(row - layout.bottom, last_buffer_row - layout.bottom);
    layout.bottom += shift;
    layout.window_shift += shift;
  }
  if (row > layout.last_row) {
    scroll_up(layout, row - layout.last_row);
    row = layout.last_row;
  }
  layout.cursor.y = as_int16(row);
}

// Moves rows 0 to last_row up by `rows`: the top rows are lost and the freed rows at the bottom
// are blank. The scroll blanks the part of them that it uncovers; the rest is filled here.
void Console::scroll_up(const Layout& layout, int rows) {
  const int last = layout.last_row;
  rows = std::min(rows, last + 1);
  const int first_freed = last + 1 - rows;
  int first_blanked = first_freed;
  if (rows <= last) {
    const SmallRect moved{0, as_int16(rows), as_int16(layout.size.x - 1), as_int16(last)};
    api_.ScrollConsoleScreenBufferA(output_, moved, Coord{0, 0}, CharCell{' ', layout.attributes});
    first_blanked = std::max(rows, first_freed);
  } else {
    first_blanked = last + 1;
  }
  if (first_blanked > first_freed) blank_rows(layout, first_freed, first_blanked - first_freed);
}

void Console::blank_rows(const Layout& layout, int first, int count) {
  const auto cells = static_cast<std::uint32_t>(count * layout.size.x);
  const Coord start{0, as_int16(first)};
  std::uint32_t written = 0;
  api_.FillConsoleOutputAttribute(output_, layout.attributes, cells, start, written);
  api_.FillConsoleOutputCharacterA(output_, ' ', cells, start, written);
}

void Console::finish_console_write(const Layout& layout) {
  if (layout.window_shift > 0) {
    SmallRect window = layout.window;
    window.top = as_int16(window.top + layout.window_shift);
    window.bottom = as_int16(window.bottom + layout.window_shift);
    api_.SetConsoleWindowInfo(output_, true, window);
  }
  api_.SetConsoleCursorPosition(output_, layout.cursor);
  read_window_rectangle();
}

}  // namespace quibrel
