// The console calls over a terminal: fd 0 for input, fd 1 for output. A terminal lays text out
// itself, so there is no screen buffer here and every write goes out unchanged; the pause
// reads the terminal's bytes and turns them into the key events a Windows console delivers.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <deque>

#include "platform/console_api.h"
#include "platform/terminal_keys_posix.h"
#include "platform/terminal_posix.h"

namespace quibrel::platform {
namespace {

constexpr int kInputFd = 0;
constexpr int kOutputFd = 1;

// The terminal settings found before the pause changed them. restore_terminal may run in a
// signal handler, so the flag that says they are to be put back is a lock-free atomic.
termios g_saved_termios{};
std::atomic<bool> g_terminal_changed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read by a signal handler");

// Distinct non-null handles for the two standard streams.
char g_input_tag = 0;
char g_output_tag = 0;

int fd_of(ConsoleHandle handle) {
  if (handle == &g_input_tag) return kInputFd;
  if (handle == &g_output_tag) return kOutputFd;
  return -1;
}

bool is_terminal_input(ConsoleHandle handle) {
  return fd_of(handle) == kInputFd && isatty(kInputFd) == 1;
}

// A closed reader makes a write fail with EPIPE, which the write drops, instead of ending the
// process by SIGPIPE.
void ignore_broken_pipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

// Non-canonical and without echo: keys arrive as typed, unseen, and a read never waits.
// ISIG stays on, so Ctrl+C and Ctrl+\ still raise their signals. Done once; the at-exit list undoes it.
void enter_key_mode() {
  static bool entered = false;
  if (entered) return;
  entered = true;
  termios current{};
  if (tcgetattr(kInputFd, &current) != 0) return;
  g_saved_termios = current;
  std::atexit(restore_terminal);
  termios keys = current;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // Ctrl+Z would stop the process with the terminal still in this mode; as in a Windows
  // console, it is a key like any other here.
  keys.c_cc[VSUSP] = _POSIX_VDISABLE;
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  g_terminal_changed.store(true);
  // TCSANOW, not TCSAFLUSH: keys typed during the run are read by the pause, not discarded.
  if (tcsetattr(kInputFd, TCSANOW, &keys) != 0) g_terminal_changed.store(false);
}

bool input_ready(int timeout_ms) {
  pollfd input{kInputFd, POLLIN, 0};
  return poll(&input, 1, timeout_ms) == 1 && (input.revents & POLLIN) != 0;
}

// Waits until a byte arrives, or a while when an unfinished key waits to be taken as it
// stands. False once the terminal has hung up: nothing will ever arrive then.
bool wait_for_input() {
  pollfd input{kInputFd, POLLIN, 0};
  if (poll(&input, 1, 50) < 0) return errno == EINTR;
  return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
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
    static const bool pipe_ignored = (ignore_broken_pipe(), true);
    (void)pipe_ignored;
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
    ssize_t count = 0;
    do {
      count = write(fd, bytes, length);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return false;
    written = static_cast<std::uint32_t>(count);
    return true;
  }

  bool PeekConsoleInputA(ConsoleHandle input, InputRecord& record, std::uint32_t& count) override {
    count = 0;
    if (!is_terminal_input(input)) return false;
    enter_key_mode();
    take_waiting_keys();
    if (records_.empty()) return true;
    record = records_.front();
    count = 1;
    return true;
  }

  bool ReadConsoleInputA(ConsoleHandle input, InputRecord& record, std::uint32_t& count) override {
    count = 0;
    if (!is_terminal_input(input)) return false;
    enter_key_mode();
    take_waiting_keys();
    while (records_.empty()) {  // like Windows, wait for an event
      if (!wait_for_input()) return false;
      take_waiting_keys();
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
  // Reads every byte the terminal holds and queues a key-down and a key-up record per key.
  void take_waiting_keys() {
    const bool got_bytes = read_waiting_bytes();
    KeyEvent key;
    while (parser_.next_key(key, !got_bytes)) {
      records_.push_back(key_record(key, true));
      records_.push_back(key_record(key, false));
    }
  }

  bool read_waiting_bytes() {
    bool got_bytes = false;
    char buffer[256];
    // Bounded, so that a terminal flooding input cannot hold the poll forever.
    for (int reads = 0; reads < 64 && input_ready(0); ++reads) {
      const ssize_t count = read(kInputFd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      parser_.feed(buffer, static_cast<std::size_t>(count));
      got_bytes = true;
    }
    return got_bytes;
  }

  TerminalKeyParser parser_;
  std::deque<InputRecord> records_;
};

}  // namespace

ConsoleApi& system_console_api() {
  static PosixConsoleApi api;
  return api;
}

void restore_terminal() {
  if (g_terminal_changed.exchange(false)) tcsetattr(kInputFd, TCSANOW, &g_saved_termios);
}

}  // namespace quibrel::platform
