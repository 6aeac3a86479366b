#include "console/console.h"

#include <algorithm>

namespace quibrel {

using platform::as_int16;
using platform::SmallRect;

Console::Console(platform::ConsoleApi& api, void (*on_first_poll)())
    : api_(api), on_first_poll_(on_first_poll) {}

void Console::print_text(std::string_view text) {
  if (!text.empty()) write_bytes(text.data(), text.size());
}

void Console::print_line(std::string_view text) {
  print_text(text);
  print_empty_line();
}

void Console::print_empty_line() {
  write_bytes("\r\n", 2);
}

void Console::write_bytes(const char* bytes, std::size_t length) {
  if (!acquired_) acquire();
  if (length == 0) return;
  if (takes_raw_path()) {
    write_raw(bytes, length);
  } else {
    write_console(bytes, length);
  }
}

// Once per process, at the first write. Ctrl+C becomes a control event from here on; the
// input mode is never put back.
void Console::acquire() {
  acquired_ = true;
  input_ = api_.GetStdHandle(platform::StdHandle::Input);
  output_ = api_.GetStdHandle(platform::StdHandle::Output);
  std::uint32_t mode = 0;
  input_is_console_ = input_ != nullptr && api_.GetConsoleMode(input_, mode);
  if (input_is_console_) api_.SetConsoleMode(input_, mode | platform::kEnableProcessedInput);
  read_window_rectangle();
}

void Console::read_window_rectangle() {
  platform::ScreenBufferInfo info;
  if (!api_.GetConsoleScreenBufferInfo(output_, info)) {
    window_ = SmallRect{};
    return;
  }
  window_ = SmallRect{0, info.window.top, as_int16(info.size.x - 1), info.window.bottom};
}

// A file or pipe (no rectangle), a window one row high or a buffer one column wide.
bool Console::takes_raw_path() const {
  return window_.left == window_.right || window_.top == window_.bottom;
}

// The bytes go out unchanged; the first failure drops what is left of them.
void Console::write_raw(const char* bytes, std::size_t length) {
  while (length > 0) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(length, 0x40000000));
    std::uint32_t written = 0;
    // A write that reports nothing written would never finish: it counts as a failure.
    if (!api_.WriteFile(output_, bytes, chunk, written) || written == 0 || written > chunk) return;
    bytes += written;
    length -= written;
  }
}

}  // namespace quibrel
