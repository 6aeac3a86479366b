// The console calls over a terminal: fd 0 for input, fd 1 for output. A terminal lays text out
// itself, so there is no screen buffer here and every write goes out unchanged; the pause
// reads the terminal's bytes and turns them into the key events a Windows console delivers.
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <deque>
#include <new>

#include "platform/console_api.h"
#include "platform/control_events.h"
#include "platform/terminal_keys_posix.h"
#include "platform/terminal_posix.h"

namespace quibrel::platform {
namespace {

constexpr int kInputFd = 0;
constexpr int kOutputFd = 1;

// Distinct non-null handles for the two standard streams.
char g_input_tag = 0;
char g_output_tag = 0;

int fd_of(ConsoleHandle handle) {
  if (handle == &g_input_tag) return kInputFd;
  if (handle == &g_output_tag) return kOutputFd;
  return -1;
}

InputRecord key_record(const KeyEvent& key, bool down) {
  InputRecord record;
  record.kind = InputRecord::Kind::Key;
  record.key = key;
  record.key.key_down = down;
  return record;
}

class PosixConsoleApi final : public ConsoleApi {
 public:
  ConsoleHandle GetStdHandle(StdHandle which) override {
    if (which == StdHandle::Input) return &g_input_tag;
    return &g_output_tag;
  }

  bool GetConsoleMode(ConsoleHandle handle, std::uint32_t& mode) override {
    const int fd = fd_of(handle);
    if (fd < 0 || isatty(fd) != 1) return false;
    // Processed, line and echo input; processed output with wrapping.
    mode = fd == kInputFd ? 0x0007u : 0x0003u;
    return true;
  }

  // Ctrl+C is SIGINT on a terminal already (ISIG): there is nothing to switch.
  bool SetConsoleMode(ConsoleHandle handle, std::uint32_t) override {
    const int fd = fd_of(handle);
    return fd >= 0 && isatty(fd) == 1;
  }

  // No screen buffer: the failure sends every write down the raw path.
  bool GetConsoleScreenBufferInfo(ConsoleHandle, ScreenBufferInfo&) override { return false; }
  bool WriteConsoleOutputA(ConsoleHandle, const CharCell*, Coord, Coord, SmallRect&) override {
    return false;
  }
  bool ScrollConsoleScreenBufferA(ConsoleHandle, const SmallRect&, Coord, CharCell) override {
    return false;
  }
  bool FillConsoleOutputAttribute(ConsoleHandle, std::uint16_t, std::uint32_t, Coord,
                                  std::uint32_t& written) override {
    written = 0;
    return false;
  }
  bool FillConsoleOutputCharacterA(ConsoleHandle, char, std::uint32_t, Coord,
                                   std::uint32_t& written) override {
    written = 0;
    return false;
  }
  bool SetConsoleCursorPosition(ConsoleHandle, Coord) override { return false; }
  bool SetConsoleWindowInfo(ConsoleHandle, bool, const SmallRect&) override { return false; }

  bool WriteFile(ConsoleHandle handle, const char* bytes, std::uint32_t length,
                 std::uint32_t& written) override {
    written = 0;
    const int fd = fd_of(handle);
    if (fd < 0) return false;
    const ssize_t count = write_when_ready(fd, bytes, length);
    if (count < 0) return false;
    written = static_cast<std::uint32_t>(count);
    return true;
  }

  bool PeekConsoleInputA(ConsoleHandle input, InputRecord& record, std::uint32_t& count) override {
    count = 0;
    if (!take_terminal_input(input)) return false;
    take_waiting_input();
    if (records_.empty()) return true;
    record = records_.front();
    count = 1;
    return true;
  }

  bool ReadConsoleInputA(ConsoleHandle input, InputRecord& record, std::uint32_t& count) override {
    count = 0;
    if (!take_terminal_input(input)) return false;
    take_waiting_input();
    while (records_.empty()) {  // like Windows, wait for an event
      if (hung_up_ || !wait_for_terminal_input(in_background_)) return false;
      take_terminal_input(input);
      take_waiting_input();
    }
    record = records_.front();
    records_.pop_front();
    count = 1;
    return true;
  }

  std::uint32_t MapVirtualKeyA(std::uint32_t code, std::uint32_t map_type) override {
    return map_type == kMapVkToChar ? unshifted_char_of(code) : 0;
  }

  void Sleep(std::uint32_t milliseconds) override {
    timespec delay{};
    delay.tv_sec = static_cast<time_t>(milliseconds / 1000);
    delay.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // An interrupting signal ends the sleep early, so the pause looks at its flag sooner.
    nanosleep(&delay, nullptr);
  }

 private:
  // True while standard input is a terminal that has not been lost, or has just been lost:
  // the loss is reported once, as a hang-up, and the terminal then reads as empty for good. A
  // terminal in whose background the process waits reads as empty until the process is in
  // its foreground.
  bool take_terminal_input(ConsoleHandle input) {
    if (fd_of(input) != kInputFd) return false;
    if (hung_up_) return true;
    const TerminalState state = enter_key_mode();
    if (state == TerminalState::NotATerminal) return false;
    in_background_ = state == TerminalState::Background;
    if (state == TerminalState::Lost) note_hang_up();
    return true;
  }

  // Reads every byte the terminal holds and queues the records of every complete event: a
  // key-down and a key-up record per key, one record per mouse or focus report.
  void take_waiting_input() {
    const bool got_bytes = read_waiting_bytes();
    InputRecord record;
    while (parser_.next_record(record, !got_bytes || hung_up_)) {
      if (record.kind == InputRecord::Kind::Key) {
        records_.push_back(key_record(record.key, true));
        records_.push_back(key_record(record.key, false));
      } else {
        records_.push_back(record);
      }
    }
  }

  // Bounded, so that a terminal flooding input cannot hold the poll forever.
  bool read_waiting_bytes() {
    bool got_bytes = false;
    char buffer[256];
    for (int reads = 0; reads < 64 && !hung_up_; ++reads) {
      const TerminalInput input = read_terminal_input(buffer, sizeof buffer, in_background_);
      if (input.lost) note_hang_up();
      if (input.count == 0) break;
      take_bytes(buffer, input.count);
      got_bytes = true;
    }
    return got_bytes;
  }

  // The interrupt and quit characters, where they arrive as bytes, are the control events
  // that their signals are: the signal is raised, and ends the process or is ignored as the
  // signal would be. Every other byte goes to the key parser.
  void take_bytes(const char* bytes, std::size_t count) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const int signal = signal_of_key_byte(static_cast<unsigned char>(bytes[i]));
      if (signal == 0) continue;
      parser_.feed(bytes + start, i - start);
      start = i + 1;
      std::raise(signal);
    }
    parser_.feed(bytes + start, count - start);
  }

  // Nothing will ever arrive again: as when the window closes, the control handler is told.
  void note_hang_up() {
    if (hung_up_) return;
    hung_up_ = true;
    report_hang_up();
  }

  TerminalKeyParser parser_;
  std::deque<InputRecord> records_;
  bool hung_up_ = false;
  bool in_background_ = false;
};

}  // namespace

// Created once and never destroyed: a destructor would add an item of its own to the at-exit
// list, and the at-exit list still reads the console.
ConsoleApi& system_console_api() {
  alignas(PosixConsoleApi) static unsigned char storage[sizeof(PosixConsoleApi)];
  static PosixConsoleApi* const api = new (storage) PosixConsoleApi();
  return *api;
}

}  // namespace quibrel::platform
