// Console control events on a terminal: the signals that stand for them, their handler, and a
// hang-up that came without a SIGHUP.
#include <atomic>
#include <csignal>
#include <cstddef>
#include <iterator>

#include "platform/control_events.h"
#include "platform/terminal_posix.h"

namespace quibrel::platform {
namespace {

std::atomic<ControlHandler> control_handler{nullptr};
static_assert(std::atomic<ControlHandler>::is_always_lock_free);

// The signals that stand for the console's control events on a terminal.
struct SignalEvent {
  int signal;
  ControlType type;
};
constexpr SignalEvent kSignalEvents[] = {
    {SIGINT, kCtrlC},          // Ctrl+C
    {SIGQUIT, kCtrlBreak},     // Ctrl+\, the nearest thing to Ctrl+Break
    {SIGHUP, kCtrlClose},      // the terminal window closed
    {SIGTERM, kCtrlShutdown},  // log-off or shut-down
};

// Set once the handler has taken the terminal's hang-up as the window closed, from a SIGHUP or
// from the terminal itself. The same hang-up may be told again: a shell passes its own SIGHUP
// on to its jobs, and that SIGHUP can come after the pause has ended and released the signals.
// It then changes nothing: SIGHUP stays ignored, instead of ending the process by its default
// action on its way out.
std::atomic<bool> g_hang_up_taken{false};
static_assert(std::atomic<bool>::is_always_lock_free);

ControlType control_type_of(int signal) {
  for (const SignalEvent& event : kSignalEvents) {
    if (event.signal == signal) return event.type;
  }
  return kCtrlC;
}

// Async-signal-safe: an atomic load, the handler (which only stores an atomic), and for a
// declined event the terminal's restore and the signal's default action.
void on_control_signal(int signal) {
  const ControlHandler handler = control_handler.load();
  if (handler != nullptr && handler(control_type_of(signal))) {
    if (signal == SIGHUP) g_hang_up_taken.store(true);
    return;
  }
  restore_terminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The handler blocks every signal that touches the terminal, so that a second one (SIGQUIT
// after SIGINT) cannot end the process inside the first one's restore.
void set_signal_action(int signal, void (*action)(int)) {
  struct sigaction request = {};
  request.sa_handler = action;
  sigemptyset(&request.sa_mask);
  add_terminal_signals(request.sa_mask);
  sigaction(signal, &request, nullptr);
}

bool is_ignored(int signal) {
  struct sigaction current = {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// A control signal that the process was started ignoring stays ignored, as a console process
// started with Ctrl+C ignored never sees the event: the handler takes only the others.
bool g_taken[std::size(kSignalEvents)] = {};

void take_control_signals() {
  for (std::size_t i = 0; i < std::size(kSignalEvents); ++i) {
    if (g_taken[i] || is_ignored(kSignalEvents[i].signal)) continue;
    g_taken[i] = true;
    set_signal_action(kSignalEvents[i].signal, on_control_signal);
  }
}

// The pause is over: the terminal goes back as found before the signals go back to their
// default actions, and none of them is taken in between; one that came meanwhile is taken
// at the unblock, on a restored terminal.
void release_control_signals() {
  const TerminalSignalsBlocked blocked;
  restore_terminal();
  for (std::size_t i = 0; i < std::size(kSignalEvents); ++i) {
    if (!g_taken[i]) continue;
    g_taken[i] = false;
    const int signal = kSignalEvents[i].signal;
    set_signal_action(signal, signal == SIGHUP && g_hang_up_taken.load() ? SIG_IGN : SIG_DFL);
  }
}

}  // namespace

void report_hang_up() {
  const ControlHandler handler = control_handler.load();
  if (handler != nullptr && handler(kCtrlClose)) {
    g_hang_up_taken.store(true);
    return;
  }
  // No handler takes the close: it ends the process, as SIGHUP at its default action does.
  restore_terminal();
  std::signal(SIGHUP, SIG_DFL);
  std::raise(SIGHUP);
}

void set_control_handler(ControlHandler handler, bool add) {
  if (add) {
    control_handler.store(handler);
    take_control_signals();
  } else {
    release_control_signals();
    control_handler.store(nullptr);
  }
}

}  // namespace quibrel::platform
