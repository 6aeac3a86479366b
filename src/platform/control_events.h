#pragma once

#include <cstdint>

namespace quibrel::platform {

/// Console control types, as the system passes them to a control handler.
enum ControlType : std::uint32_t {
  kCtrlC = 0,
  kCtrlBreak = 1,
  kCtrlClose = 2,
  kCtrlLogoff = 5,
  kCtrlShutdown = 6,
};

/// A console control handler: returns true when it handled the event.
using ControlHandler = bool (*)(std::uint32_t control_type);

/// Adds (`add` true) or removes the process's console control handler. On Windows this is
/// SetConsoleCtrlHandler. Elsewhere the handler receives the signals that stand for the events:
/// SIGINT as Ctrl+C, SIGQUIT as Ctrl+Break, SIGHUP as the window closed, SIGTERM as a shut-down.
/// A signal the handler declines takes its default action, after the terminal has been restored;
/// a signal the process was started ignoring stays ignored. A terminal that hangs up without a
/// SIGHUP reaches the handler as the window closed. The removal puts the terminal back as the
/// pause found it, before the signals return to their default actions; SIGHUP stays ignored
/// once the handler has taken a hang-up, so that the same hang-up told again (a shell's SIGHUP)
/// cannot end the process on its way out.
/// The handler may run on another thread or in a signal handler: it must only touch atomics.
void set_control_handler(ControlHandler handler, bool add);

/// On a terminal (not on Windows, whose console reports its own closing): ends the pause as
/// closing the terminal window does, when the terminal has hung up without a SIGHUP (ignored,
/// or the terminal is not the controlling one). The control handler gets the close event; with
/// none to take it, the process ends as by SIGHUP, after the terminal has been restored.
void report_hang_up();

}  // namespace quibrel::platform
