// The terminal's mode while the pause reads keys, and every way back to the mode found.
#include "platform/terminal_posix.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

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

// The control signals: their handler (with the control handler) restores the terminal when
// it declines the event.
constexpr int kControlSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// The other signals that a process can catch and whose default action ends it. SIGPIPE and
// SIGXFSZ are not among them: the process ignores both. Processor faults (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGTRAP, SIGSYS) are left to the system's default handling.
constexpr int kFatalSignals[] = {SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,   SIGVTALRM,
                                 SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGABRT};

// Job control's signals, caught while the pause has the terminal by a handler that does
// nothing, never blocked and without SA_RESTART. The pause looks at the foreground before it
// changes or reads the terminal, but the process can be moved to the background right after
// that look; the system then raises SIGTTOU or SIGTTIN, and with a handler the call fails with
// EINTR, having changed or read nothing. At their default actions the signals would stop the
// process there; ignored or blocked, SIGTTOU would let the change through to the foreground's
// terminal, and SIGTTIN would make the read fail with EIO, the error of a hang-up. They are
// caught even when the process was started ignoring them: the handler ignores them as well.
constexpr int kJobControlSignals[] = {SIGTTOU, SIGTTIN};

bool is_ignored(int signal) {
  struct sigaction current = {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

sigset_t terminal_signals() {
  sigset_t set;
  sigemptyset(&set);
  add_terminal_signals(set);
  return set;
}

// A background job of its controlling terminal: the terminal is the foreground group's, and
// the process neither changes nor reads it. A terminal that is not the controlling one
// (tcgetpgrp fails) belongs to no job: the process has it. `foreground` is tcgetpgrp's answer.
bool in_background_of(pid_t foreground) {
  return foreground >= 0 && foreground != getpgrp();
}

bool in_background() {
  return in_background_of(tcgetpgrp(kInputFd));
}

void on_fatal_signal(int signal) {
  restore_terminal();
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // pending while this handler blocks it, taken at the unblock
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

// A stopped process finds its terminal as the shell left it (canonical, echo): key mode goes
// on again, unless the process was continued in the background, where the terminal is
// another group's; the SIGCONT of its return to the foreground comes here once more.
void on_continue(int) {
  const int saved_errno = errno;
  if (g_terminal_changed.load() && !in_background()) {
    tcsetattr(kInputFd, TCSANOW, &g_key_termios);
  }
  errno = saved_errno;
}

void on_job_control_signal(int) {}

void take_signal(int signal, void (*action)(int), int flags) {
  if (is_ignored(signal)) return;  // ignored at start: stays ignored
  struct sigaction request = {};
  request.sa_handler = action;
  request.sa_mask = terminal_signals();
  request.sa_flags = flags;
  sigaction(signal, &request, nullptr);
}

void take_job_control_signals() {
  sigset_t job_control;
  sigemptyset(&job_control);
  for (const int signal : kJobControlSignals) {
    struct sigaction request = {};
    request.sa_handler = on_job_control_signal;
    sigemptyset(&request.sa_mask);
    sigaction(signal, &request, nullptr);
    sigaddset(&job_control, signal);
  }
  sigprocmask(SIG_UNBLOCK, &job_control, nullptr);
}

void take_terminal_signals() {
  for (const int signal : kFatalSignals) take_signal(signal, on_fatal_signal, 0);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    take_signal(signal, on_fatal_signal, 0);
  }
  take_signal(SIGCONT, on_continue, SA_RESTART);
  take_job_control_signals();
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

TerminalState state_after_failure(int error) {
  return is_hang_up(error) ? TerminalState::HungUp : TerminalState::Ready;
}

}  // namespace

bool is_hang_up(int error) {
  return error == EIO;
}

TerminalSignalsBlocked::TerminalSignalsBlocked() {
  const sigset_t blocked = terminal_signals();
  sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

TerminalSignalsBlocked::~TerminalSignalsBlocked() {
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void add_terminal_signals(sigset_t& set) {
  for (const int signal : kControlSignals) sigaddset(&set, signal);
  for (const int signal : kFatalSignals) sigaddset(&set, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  sigaddset(&set, SIGCONT);
}

// The settings found are those of the moment the process first has the terminal in the
// foreground. No signal is blocked around the change: SIGTERM or SIGHUP must still end the
// pause if the process is moved to the background just before it (the change then fails with
// EINTR and changes nothing, and is tried again in the foreground).
TerminalState enter_key_mode() {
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
    if (!in_background()) tcsetattr(kInputFd, TCSANOW, &g_saved_termios);
    g_terminal_changed.store(false);
  }
  errno = saved_errno;
}

}  // namespace quibrel::platform
