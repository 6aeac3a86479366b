// Console control events on a terminal: the signals that stand for them, their handler, and a
// hang-up that came without a SIGHUP. The signals' actions, the terminal's restore and the end
// by a signal are the terminal's (platform/terminal_posix.h).
#include <atomic>
#include <cstddef>
#include <iterator>

#include "platform/control_events.h"
#include "platform/terminal_posix.h"

namespace quibrel::platform {
namespace {

std::atomic<ControlHandler> control_handler{nullptr};
static_assert(std::atomic<ControlHandler>::is_always_lock_free);

// Set once the handler has taken the terminal's hang-up as the window closed, from a SIGHUP or
// from the terminal itself. The same hang-up may be told again: a shell passes its own SIGHUP
// on to its jobs, and that SIGHUP can come after the pause has ended and released the signals.
// It then changes nothing: SIGHUP stays ignored, instead of ending the process by its default
// action on its way out.
std::atomic<bool> g_hang_up_taken{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The control event each control signal stands for.
ControlType control_type_of(int signal) {
  switch (signal) {
    case SIGQUIT:
      return kCtrlBreak;  // Ctrl+\, the nearest thing to Ctrl+Break
    case SIGHUP:
      return kCtrlClose;  // the terminal window closed
    case SIGTERM:
      return kCtrlShutdown;  // log-off or shut-down
    default:
      return kCtrlC;
  }
}

// Async-signal-safe: an atomic load, the handler (which only stores an atomic), and for a
// declined event the end by the signal, on a restored terminal.
void on_control_signal(int signal) {
  const ControlHandler handler = control_handler.load();
  if (handler != nullptr && handler(control_type_of(signal))) {
    if (signal == SIGHUP) g_hang_up_taken.store(true);
    return;
  }
  end_by_signal(signal);
}

// A control signal that the process was started ignoring stays ignored, as a console process
// started with Ctrl+C ignored never sees the event: the handler takes only the others.
bool g_taken[std::size(kControlSignals)] = {};

void take_control_signals() {
  for (std::size_t i = 0; i < std::size(kControlSignals); ++i) {
    if (g_taken[i] || is_ignored(kControlSignals[i])) continue;
    g_taken[i] = true;
    set_signal_action(kControlSignals[i], on_control_signal);
  }
}

// The pause is over: the terminal goes back as found before the signals go back to their
// default actions, and none of them is taken in between; one that came meanwhile is taken
// at the unblock, on a restored terminal.
void release_control_signals() {
  const TerminalSignalsBlocked blocked;
  leave_key_mode();
  for (std::size_t i = 0; i < std::size(kControlSignals); ++i) {
    if (!g_taken[i]) continue;
    g_taken[i] = false;
    const int signal = kControlSignals[i];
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
  end_by_signal(SIGHUP);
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
