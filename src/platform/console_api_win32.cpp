// The console calls, each passed to the Win32 function of the same name (single-byte variants).
#include <windows.h>

#include <algorithm>
#include <new>

#include "platform/console_api.h"

namespace quibrel::platform {
namespace {

// Each conversion copies the fields one by one between the portable types and the Win32 ones, so
// neither side relies on the other's layout.
COORD to_coord(Coord c) {
  return COORD{c.x, c.y};
}
Coord from_coord(COORD c) {
  return Coord{c.X, c.Y};
}
SMALL_RECT to_rect(const SmallRect& r) {
  return SMALL_RECT{r.left, r.top, r.right, r.bottom};
}
SmallRect from_rect(const SMALL_RECT& r) {
  return SmallRect{r.Left, r.Top, r.Right, r.Bottom};
}

CHAR_INFO to_char_info(CharCell cell) {
  // Value-initialised so that the half of the Char union that is not set stays zero; only the
  // single-byte character and the attributes are filled in.
  CHAR_INFO info{};
  info.Char.AsciiChar = cell.ch;
  info.Attributes = cell.attributes;
  return info;
}

// The key event fields, with every field the console reports.
KeyEvent from_key_event(const KEY_EVENT_RECORD& event) {
  KeyEvent key;
  // bKeyDown is a BOOL, so any nonzero value, not only TRUE, counts as a key press.
  key.key_down = event.bKeyDown != FALSE;
  key.repeat_count = event.wRepeatCount;
  key.virtual_key = event.wVirtualKeyCode;
  key.scan_code = event.wVirtualScanCode;
  // Only the single-byte character is kept, the one the A variants of the input calls fill in.
  key.ch = event.uChar.AsciiChar;
  key.control_state = event.dwControlKeyState;
  return key;
}

InputRecord from_input_record(const INPUT_RECORD& source) {
  InputRecord record;
  // Only key events carry their fields across. Every other kind is told apart by its kind alone,
  // with no payload copied.
  switch (source.EventType) {
    case KEY_EVENT:
      record.kind = InputRecord::Kind::Key;
      record.key = from_key_event(source.Event.KeyEvent);
      break;
    case MOUSE_EVENT:
      record.kind = InputRecord::Kind::Mouse;
      break;
    case WINDOW_BUFFER_SIZE_EVENT:
      record.kind = InputRecord::Kind::WindowBufferSize;
      break;
    case FOCUS_EVENT:
      record.kind = InputRecord::Kind::Focus;
      break;
    default:  // MENU_EVENT, and any kind the console may add: not a key either way
      record.kind = InputRecord::Kind::Menu;
      break;
  }
  return record;
}

using ReadInputCall = BOOL(WINAPI*)(HANDLE, PINPUT_RECORD, DWORD, LPDWORD);

// PeekConsoleInputA and ReadConsoleInputA for one record: `count` is how many came (0 or 1).
bool take_one_record(ReadInputCall call, ConsoleHandle input, InputRecord& record,
                     std::uint32_t& count) {
  INPUT_RECORD raw{};
  DWORD read = 0;
  // Asks for at most one record, so `read` comes back as 0 or 1.
  const BOOL ok = call(input, &raw, 1, &read);
  // On failure the count is forced to 0. When the call succeeds with nothing waiting (a peek at an
  // empty queue, say), it returns true with count 0 and leaves `record` as it was.
  count = ok ? read : 0;
  if (ok && read > 0) record = from_input_record(raw);
  return ok != FALSE;
}

// Each method hands its arguments to the Win32 call and turns the call's BOOL into a bool; outputs
// are converted back into the portable types.
class Win32ConsoleApi final : public ConsoleApi {
 public:
  // INVALID_HANDLE_VALUE is passed on as it is: GetConsoleMode then fails on it.
  ConsoleHandle GetStdHandle(StdHandle which) override {
    return ::GetStdHandle(which == StdHandle::Input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
  }

  bool GetConsoleMode(ConsoleHandle handle, std::uint32_t& mode) override {
    DWORD value = 0;
    // `mode` is written only on success; on failure the caller's value stays as it was.
    if (!::GetConsoleMode(handle, &value)) return false;
    mode = value;
    return true;
  }

  bool SetConsoleMode(ConsoleHandle handle, std::uint32_t mode) override {
    return ::SetConsoleMode(handle, mode) != FALSE;
  }

  bool GetConsoleScreenBufferInfo(ConsoleHandle output, ScreenBufferInfo& info) override {
    CONSOLE_SCREEN_BUFFER_INFO raw{};
    // On failure `info` is left untouched.
    if (!::GetConsoleScreenBufferInfo(output, &raw)) return false;
    info.size = from_coord(raw.dwSize);
    info.cursor = from_coord(raw.dwCursorPosition);
    info.attributes = raw.wAttributes;
    info.window = from_rect(raw.srWindow);
    info.maximum_window_size = from_coord(raw.dwMaximumWindowSize);
    return true;
  }

  // The cells are converted into CHAR_INFO and passed on in one call, which does the clipping.
  bool WriteConsoleOutputA(ConsoleHandle output, const CharCell* buffer, Coord buffer_size,
                           Coord buffer_origin, SmallRect& region) override {
    const int cells = buffer_size.x * buffer_size.y;
    // The check comes before any cell is read. A 80x25 buffer gives 2000 cells, and it is
    // converted only if that fits in kMaxCellsPerWrite, the size of the stack array below. The
    // caller's buffer must hold x*y cells.
    if (buffer_size.x <= 0 || buffer_size.y <= 0 || cells > kMaxCellsPerWrite) return false;
    CHAR_INFO converted[kMaxCellsPerWrite];
    std::transform(buffer, buffer + cells, converted, to_char_info);
    SMALL_RECT rect = to_rect(region);
    const BOOL ok = ::WriteConsoleOutputA(output, converted, to_coord(buffer_size),
                                          to_coord(buffer_origin), &rect);
    // `region` is written back whether or not the call succeeded; on success it is the rectangle
    // actually written after clipping.
    region = from_rect(rect);
    return ok != FALSE;
  }

  bool ScrollConsoleScreenBufferA(ConsoleHandle output, const SmallRect& scroll, Coord destination,
                                  CharCell fill) override {
    const SMALL_RECT rect = to_rect(scroll);
    const CHAR_INFO fill_cell = to_char_info(fill);
    // No clip rectangle is passed. Cells the move leaves behind take `fill_cell`.
    return ::ScrollConsoleScreenBufferA(output, &rect, nullptr, to_coord(destination),
                                        &fill_cell) != FALSE;
  }

  bool FillConsoleOutputAttribute(ConsoleHandle output, std::uint16_t attributes,
                                  std::uint32_t length, Coord start,
                                  std::uint32_t& written) override {
    DWORD count = 0;
    const BOOL ok =
        ::FillConsoleOutputAttribute(output, attributes, length, to_coord(start), &count);
    // `written` takes what the call reported even on failure, and stays 0 when the call never set
    // `count`.
    written = count;
    return ok != FALSE;
  }

  bool FillConsoleOutputCharacterA(ConsoleHandle output, char ch, std::uint32_t length, Coord start,
                                   std::uint32_t& written) override {
    DWORD count = 0;
    const BOOL ok = ::FillConsoleOutputCharacterA(output, ch, length, to_coord(start), &count);
    written = count;
    return ok != FALSE;
  }

  bool SetConsoleCursorPosition(ConsoleHandle output, Coord position) override {
    return ::SetConsoleCursorPosition(output, to_coord(position)) != FALSE;
  }

  bool SetConsoleWindowInfo(ConsoleHandle output, bool absolute, const SmallRect& window) override {
    const SMALL_RECT rect = to_rect(window);
    return ::SetConsoleWindowInfo(output, absolute ? TRUE : FALSE, &rect) != FALSE;
  }

  bool WriteFile(ConsoleHandle handle, const char* bytes, std::uint32_t length,
                 std::uint32_t& written) override {
    DWORD count = 0;
    // No OVERLAPPED structure is passed, so the write completes before the call returns.
    const BOOL ok = ::WriteFile(handle, bytes, length, &count, nullptr);
    written = count;
    return ok != FALSE;
  }

  bool PeekConsoleInputA(ConsoleHandle input, InputRecord& record, std::uint32_t& count) override {
    // The peek leaves the record queued and the read removes it; both share the same one-record
    // conversion.
    return take_one_record(::PeekConsoleInputA, input, record, count);
  }

  bool ReadConsoleInputA(ConsoleHandle input, InputRecord& record, std::uint32_t& count) override {
    return take_one_record(::ReadConsoleInputA, input, record, count);
  }

  std::uint32_t MapVirtualKeyA(std::uint32_t code, std::uint32_t map_type) override {
    // `map_type` is passed on as it is, whereas the terminal version answers only kMapVkToChar and
    // returns 0 for every other map type.
    return ::MapVirtualKeyA(code, map_type);
  }

  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
};

}  // namespace

// Created once and never destroyed: a destructor would add an item of its own to the at-exit
// list, and the at-exit list still reads the console.
ConsoleApi& system_console_api() {
  // A function-local static is initialised once, even when the first calls come at the same time.
  // Its storage is a plain byte array, so nothing is registered to run at exit.
  alignas(Win32ConsoleApi) static unsigned char storage[sizeof(Win32ConsoleApi)];
  static Win32ConsoleApi* const api = new (storage) Win32ConsoleApi();
  return *api;
}

}  // namespace quibrel::platform
