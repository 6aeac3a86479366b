/*
 * Matches a signal against the owners in a fixed order, first match winning, and gives every
 * unmatched signal to the terminal.
 */
#include "platform/signal_owners_posix.h"

#include "platform/terminal_posix.h"

namespace quibrel::platform {

SignalOwner owner_of(int signal) {
  if (signal == SIGPIPE || signal == SIGXFSZ) return SignalOwner::StartUp;
  if (signal == lease_break_signal()) return SignalOwner::InputHold;
  for (const int control : kControlSignals) {
    if (signal == control) return SignalOwner::ControlEvents;
  }
  return SignalOwner::Terminal;
}

}  // namespace quibrel::platform
