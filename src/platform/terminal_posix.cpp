// The terminal's mode while the pause reads keys, every way back to the mode found, the
// signals that guard it, and the reads and writes that ask the terminal what a failure means.
#include "platform/terminal_posix.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "platform/signal_owners_posix.h"

namespace quibrel::platform {
namespace {

constexpr int kInputFd = 0;

// The settings found before key mode, and key mode itself. Signal handlers read them, so the
// flag that says the terminal is in key mode is a lock-free atomic, set before the change and
// cleared only after the restore.
termios g_saved_termios{};
termios g_key_termios{};
std::atomic<bool> g_terminal_changed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read by a signal handler");

// What the pause does with each signal it takes, beyond the control signals, whose handler is
// the control handler's (platform/control_events.h).
enum class SignalRole {
  // Its default action ends the process: the handler restores the terminal and lets it end.
  // A signal the process was started ignoring stays ignored.
  Fatal,
  // Continuing after a stop: key mode goes on again, in the foreground only.
  Continue,
  // Job control's signals, caught while the pause has the terminal by a handler that does
  // nothing, never blocked and without SA_RESTART. The pause looks at the foreground before it
  // changes or reads the terminal, but the process can be moved to the background right after
  // that look; the system then raises SIGTTOU or SIGTTIN, and with a handler the call fails
  // with EINTR, having changed or read nothing. At their default actions the signals would stop
  // the process there; ignored or blocked, SIGTTOU would let the change through to the
  // foreground's terminal, and SIGTTIN would make the read fail with EIO, as if the terminal
  // were lost. They are caught even when the process was started ignoring them, and given
  // back the actions found when the pause ends.
  JobControl,
};

struct TakenSignal {
  int signal;
  SignalRole role;
};

// The signals the pause takes, one row each, all of them the terminal's
// (platform/signal_owners_posix.h). Processor faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP,
// SIGSYS) are left to the system's default handling. The real-time signals, whose numbers are
// known only at run time, are taken as Fatal by `take_real_time_signals`.
// clang-format off
constexpr TakenSignal kTakenSignals[] = {
    {SIGALRM,   SignalRole::Fatal},
    {SIGUSR1,   SignalRole::Fatal},
    {SIGUSR2,   SignalRole::Fatal},
    {SIGXCPU,   SignalRole::Fatal},
    {SIGVTALRM, SignalRole::Fatal},
    {SIGPROF,   SignalRole::Fatal},
    {SIGPOLL,   SignalRole::Fatal},
    {SIGPWR,    SignalRole::Fatal},
    {SIGSTKFLT, SignalRole::Fatal},
    {SIGABRT,   SignalRole::Fatal},
    {SIGCONT,   SignalRole::Continue},
    {SIGTTOU,   SignalRole::JobControl},
    {SIGTTIN,   SignalRole::JobControl},
};
// clang-format on

// The actions job control's signals had before the pause took them, by row of the table, and
// whether the pause took them (only a pause on a terminal does).
void (*g_found_actions[std::size(kTakenSignals)])(int) = {};
bool g_job_control_taken = false;

// The signals whose handlers restore the terminal, blocked while any of them runs.
sigset_t terminal_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kControlSignals) sigaddset(&set, signal);
  for (const TakenSignal& taken : kTakenSignals) {
    if (taken.role != SignalRole::JobControl) sigaddset(&set, taken.signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    if (owner_of(signal) == SignalOwner::Terminal) sigaddset(&set, signal);
  }
  return set;
}

// A background job of its controlling terminal: the terminal is the foreground group's, and
// the process neither changes nor reads it. A terminal that is not the controlling one
// (tcgetpgrp fails) belongs to no job: the process has it. `foreground` is tcgetpgrp's answer.
bool in_background_of(pid_t foreground) {
  return foreground >= 0 && foreground != getpgrp();
}

bool in_background(int fd) {
  return in_background_of(tcgetpgrp(fd));
}

void unblock(int signal) {
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

void on_fatal_signal(int signal) {
  end_by_signal(signal);
}

// A stopped process finds its terminal as the shell left it (canonical, echo): key mode goes
// on again, unless the process was continued in the background, where the terminal is
// another group's; the SIGCONT of its return to the foreground comes here once more.
void on_continue(int) {
  const int saved_errno = errno;
  if (g_terminal_changed.load() && !in_background(kInputFd)) {
    tcsetattr(kInputFd, TCSANOW, &g_key_termios);
  }
  errno = saved_errno;
}

void on_job_control_signal(int) {}

void (*current_action(int signal))(int) {
  struct sigaction current = {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

void take_signal(const TakenSignal& taken) {
  switch (taken.role) {
    case SignalRole::Fatal:
      if (!is_ignored(taken.signal)) set_signal_action(taken.signal, on_fatal_signal);
      break;
    case SignalRole::Continue:
      if (!is_ignored(taken.signal)) set_signal_action(taken.signal, on_continue, SA_RESTART);
      break;
    case SignalRole::JobControl:  // never blocked while the pause has the terminal
      set_signal_action(taken.signal, on_job_control_signal);
      unblock(taken.signal);
      break;
  }
}

// Every real-time signal ends the process at its default action: each of the terminal's is
// taken as Fatal. The lease-break signal is the input hold's, whose handler stays to the end.
void take_real_time_signals() {
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    if (owner_of(signal) == SignalOwner::Terminal && !is_ignored(signal)) {
      set_signal_action(signal, on_fatal_signal);
    }
  }
}

void take_terminal_signals() {
  for (std::size_t row = 0; row < std::size(kTakenSignals); ++row) {
    g_found_actions[row] = current_action(kTakenSignals[row].signal);
    take_signal(kTakenSignals[row]);
  }
  g_job_control_taken = true;
  take_real_time_signals();
}

void give_back_job_control_signals() {
  if (!g_job_control_taken) return;
  g_job_control_taken = false;
  for (std::size_t row = 0; row < std::size(kTakenSignals); ++row) {
    if (kTakenSignals[row].role != SignalRole::JobControl) continue;
    set_signal_action(kTakenSignals[row].signal, g_found_actions[row]);
  }
}

// Keys arrive as typed and unseen, and a read never waits. Ctrl+C and Ctrl+\ are control
// events, never keys, as a Windows console's processed input makes Ctrl+C an event. On the
// controlling terminal they raise their signals (ISIG), even on a terminal set to -isig. Any
// other terminal would raise them in no process of this one's (none, or another session's
// foreground) and swallow the character: there they arrive as bytes, which the pause turns
// into the same signals (signal_of_key_byte). Ctrl+S, Ctrl+Q and Ctrl+Z are keys as in a
// Windows console: flow control is off, and a stop would leave the terminal in this mode.
termios key_mode_of(termios found, bool controlling) {
  termios keys = found;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  if (controlling) {
    keys.c_lflag |= ISIG;
  } else {
    keys.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  }
  keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
  if (keys.c_cc[VINTR] == _POSIX_VDISABLE) keys.c_cc[VINTR] = 0x03;
  keys.c_cc[VSUSP] = _POSIX_VDISABLE;
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  return keys;
}

// The error of a read or a mode call on a terminal that will never serve the process again:
// a hang-up, or a background group that is orphaned (no shell left to bring it back).
bool is_terminal_lost(int error) {
  return error == EIO;
}

TerminalState state_after_failure(int error) {
  return is_terminal_lost(error) ? TerminalState::Lost : TerminalState::Ready;
}

// True when a write to `fd` is refused to the background rather than stopping the process:
// a terminal set to `tostop` whose foreground is another group, while SIGTTOU is caught (the
// pause's handler). Trying again would only be refused again.
bool refuses_background_write(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0 || (settings.c_lflag & TOSTOP) == 0) return false;
  return in_background(fd) && current_action(SIGTTOU) == on_job_control_signal;
}

}  // namespace

bool is_ignored(int signal) {
  struct sigaction current = {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void set_signal_action(int signal, void (*action)(int), int flags) {
  struct sigaction request = {};
  request.sa_handler = action;
  request.sa_mask = terminal_signals();
  request.sa_flags = flags;
  sigaction(signal, &request, nullptr);
}

TerminalSignalsBlocked::TerminalSignalsBlocked() {
  const sigset_t blocked = terminal_signals();
  sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

TerminalSignalsBlocked::~TerminalSignalsBlocked() {
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

// Raised while the signal is blocked (inside a handler that blocks it), the signal stays
// pending until the unblock, which then ends the process at once.
void end_by_signal(int signal) {
  restore_terminal();
  set_signal_action(signal, SIG_DFL);
  raise(signal);
  unblock(signal);
}

// The settings found are those of the moment the process first has the terminal in the
// foreground. No signal is blocked around the change: SIGTERM or SIGHUP must still end the
// pause if the process is moved to the background just before it (the change then fails with
// EINTR and changes nothing, and is tried again in the foreground).
TerminalState enter_key_mode() {
  if (isatty(kInputFd) != 1) {
    return is_terminal_lost(errno) ? TerminalState::Lost : TerminalState::NotATerminal;
  }
  static bool entered = false;
  static const bool signals_taken = (take_terminal_signals(), true);
  (void)signals_taken;
  const pid_t foreground = tcgetpgrp(kInputFd);
  if (in_background_of(foreground)) return TerminalState::Background;
  if (entered) return TerminalState::Ready;
  termios found{};
  if (tcgetattr(kInputFd, &found) != 0) return state_after_failure(errno);
  g_saved_termios = found;
  g_key_termios = key_mode_of(found, foreground >= 0);  // the controlling terminal
  g_terminal_changed.store(true);
  // TCSANOW, not TCSAFLUSH: keys typed during the run are read by the pause, not discarded.
  if (tcsetattr(kInputFd, TCSANOW, &g_key_termios) == 0) {
    entered = true;
    return TerminalState::Ready;
  }
  const int error = errno;
  g_terminal_changed.store(false);
  return error == EINTR ? TerminalState::Background : state_after_failure(error);
}

void leave_key_mode() {
  const TerminalSignalsBlocked blocked;
  restore_terminal();
  give_back_job_control_signals();
}

int signal_of_key_byte(unsigned char byte) {
  if (!g_terminal_changed.load() || (g_key_termios.c_lflag & ISIG) != 0) return 0;
  if (byte == g_key_termios.c_cc[VINTR]) return SIGINT;
  const cc_t quit = g_key_termios.c_cc[VQUIT];
  return quit != _POSIX_VDISABLE && byte == quit ? SIGQUIT : 0;
}

// Restore first, clear afterwards: a signal taken between the two (blocked here anyway) finds
// the flag still set and restores once more, which is harmless.
void restore_terminal() {
  const int saved_errno = errno;
  const TerminalSignalsBlocked blocked;
  if (g_terminal_changed.load()) {
    if (!in_background(kInputFd)) tcsetattr(kInputFd, TCSANOW, &g_saved_termios);
    g_terminal_changed.store(false);
  }
  errno = saved_errno;
}

// Bounded, so that a terminal flooding input cannot hold the poll forever. An interrupted read
// ends it: the process was moved to the background since the look at the foreground (SIGTTIN,
// caught: nothing was read), or a signal came that the pause looks at before any further read.
TerminalInput read_terminal_input(char* buffer, std::size_t size, bool in_background) {
  TerminalInput input;
  if (in_background) return input;
  pollfd waiting{kInputFd, POLLIN, 0};
  if (poll(&waiting, 1, 0) != 1) return input;
  if ((waiting.revents & POLLIN) != 0) {
    const ssize_t count = read(kInputFd, buffer, size);
    if (count > 0) input.count = static_cast<std::size_t>(count);
    input.lost = count < 0 && is_terminal_lost(errno);
  } else {
    input.lost = (waiting.revents & POLLHUP) != 0;
  }
  return input;
}

bool wait_for_terminal_input(bool in_background) {
  pollfd input{kInputFd, POLLIN, 0};
  if (poll(&input, in_background ? 0 : 1, 50) < 0) return errno == EINTR;
  return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

ssize_t write_when_ready(int fd, const char* bytes, std::size_t length) {
  for (;;) {
    const ssize_t count = write(fd, bytes, length);
    if (count >= 0) return count;
    if (errno == EINTR) {
      if (refuses_background_write(fd)) return -1;
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd output{fd, POLLOUT, 0};
    if (poll(&output, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

}  // namespace quibrel::platform
