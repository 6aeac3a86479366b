#pragma once

// Which part of the process gives each signal its action. Each signal has one owner for the
// whole run, and no other part replaces the action it gave:
//   start-up (runtime_posix.cpp): SIGPIPE and SIGXFSZ, ignored from start to end;
//   the input hold (input_hold_posix.cpp): the lease-break signal, from start-up to the end;
//   control events (control_events_posix.cpp): kControlSignals, during the pause;
//   the terminal (terminal_posix.cpp): any other; during the pause it takes those its table
//     names and every real-time one, and the rest (processor faults, SIGCHLD...) keep the
//     system's default actions.
#include <signal.h>

namespace quibrel::platform {

/// The part of the process that owns a signal.
enum class SignalOwner { StartUp, InputHold, ControlEvents, Terminal };

/// The real-time signal that tells of a broken read lease on the input (F_SETSIG).
inline int lease_break_signal() {
  return SIGRTMIN + 3;
}

/// Who owns `signal`, by the list above.
SignalOwner owner_of(int signal);

}  // namespace quibrel::platform
