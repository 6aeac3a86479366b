#pragma once

#include <cstdint>

namespace quibrel::platform {

/// A console handle, opaque to everything but the implementation that gave it.
using ConsoleHandle = void*;

/// Which standard handle GetStdHandle fetches.
enum class StdHandle { Input, Output };

/// A cell coordinate computed in `int`, narrowed to the 16 bits that console coordinates hold.
constexpr std::int16_t as_int16(int value) {
  return static_cast<std::int16_t>(value);
}

/// The most cells one WriteConsoleOutputA call writes; a wider row piece takes several calls.
inline constexpr int kMaxCellsPerWrite = 512;

/// A cell position in the screen buffer: column x, row y, both from 0.
struct Coord {
  std::int16_t x = 0;
  std::int16_t y = 0;
};

/// An inclusive rectangle of cells.
struct SmallRect {
  std::int16_t left = 0;
  std::int16_t top = 0;
  std::int16_t right = 0;
  std::int16_t bottom = 0;
};

/// One character cell: the byte shown and its colours.
struct CharCell {
  char ch = ' ';
  std::uint16_t attributes = 0;
};

/// What GetConsoleScreenBufferInfo reports.
struct ScreenBufferInfo {
  Coord size;
  Coord cursor;
  std::uint16_t attributes = 0;
  SmallRect window;
  Coord maximum_window_size;
};

/// Bits of a key event's control-key state.
enum ControlKeyState : std::uint32_t {
  kRightAltPressed = 0x0001,
  kLeftAltPressed = 0x0002,
  kRightCtrlPressed = 0x0004,
  kLeftCtrlPressed = 0x0008,
  kShiftPressed = 0x0010,
  kNumLockOn = 0x0020,
  kScrollLockOn = 0x0040,
  kCapsLockOn = 0x0080,
  kEnhancedKey = 0x0100,
};

/// A keyboard event as the console input queue holds it.
struct KeyEvent {
  bool key_down = false;
  std::uint16_t repeat_count = 1;
  std::uint16_t virtual_key = 0;
  std::uint16_t scan_code = 0;
  char ch = 0;  // uChar.AsciiChar; 0 means the key has no character
  std::uint32_t control_state = 0;
};

/// One record of the console input queue; only key events carry data the program reads.
struct InputRecord {
  enum class Kind { Key, Mouse, WindowBufferSize, Menu, Focus };
  Kind kind = Kind::Key;
  KeyEvent key;
};

/// Input mode bit that turns Ctrl+C into a control event.
inline constexpr std::uint32_t kEnableProcessedInput = 0x0001;

/// MapVirtualKeyA's translation of a virtual-key code into its unshifted character.
inline constexpr std::uint32_t kMapVkToChar = 2;

/// The console calls the program makes, one method per Win32 call of the same name (the
/// single-byte variants). Results are the calls' own: true for a nonzero BOOL.
class ConsoleApi {
 public:
  virtual ~ConsoleApi() = default;

  virtual ConsoleHandle GetStdHandle(StdHandle which) = 0;
  virtual bool GetConsoleMode(ConsoleHandle handle, std::uint32_t& mode) = 0;
  virtual bool SetConsoleMode(ConsoleHandle handle, std::uint32_t mode) = 0;
  virtual bool GetConsoleScreenBufferInfo(ConsoleHandle output, ScreenBufferInfo& info) = 0;
  /// Writes `buffer` (buffer_size cells, row by row, at most kMaxCellsPerWrite of them) from
  /// `buffer_origin` into `region`, which receives the rectangle actually written.
  virtual bool WriteConsoleOutputA(ConsoleHandle output, const CharCell* buffer, Coord buffer_size,
                                   Coord buffer_origin, SmallRect& region) = 0;
  /// Moves `scroll` so that its top-left lands on `destination`; uncovered cells get `fill`.
  /// No clip rectangle.
  virtual bool ScrollConsoleScreenBufferA(ConsoleHandle output, const SmallRect& scroll,
                                          Coord destination, CharCell fill) = 0;
  virtual bool FillConsoleOutputAttribute(ConsoleHandle output, std::uint16_t attributes,
                                          std::uint32_t length, Coord start,
                                          std::uint32_t& written) = 0;
  virtual bool FillConsoleOutputCharacterA(ConsoleHandle output, char ch, std::uint32_t length,
                                           Coord start, std::uint32_t& written) = 0;
  virtual bool SetConsoleCursorPosition(ConsoleHandle output, Coord position) = 0;
  virtual bool SetConsoleWindowInfo(ConsoleHandle output, bool absolute,
                                    const SmallRect& window) = 0;
  virtual bool WriteFile(ConsoleHandle handle, const char* bytes, std::uint32_t length,
                         std::uint32_t& written) = 0;
  /// Copies up to one waiting record without removing it; `count` is 0 when none waits.
  virtual bool PeekConsoleInputA(ConsoleHandle input, InputRecord& record,
                                 std::uint32_t& count) = 0;
  /// Removes one record from the queue (waits for one when the queue is empty).
  virtual bool ReadConsoleInputA(ConsoleHandle input, InputRecord& record,
                                 std::uint32_t& count) = 0;
  virtual std::uint32_t MapVirtualKeyA(std::uint32_t code, std::uint32_t map_type) = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
};

/// The system's console: the real Win32 calls on Windows, the terminal elsewhere.
ConsoleApi& system_console_api();

}  // namespace quibrel::platform
