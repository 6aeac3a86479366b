#pragma once

#include <cstdint>

namespace quibrel::platform {

/// An item of the C library's at-exit list.
using AtExitItem = void (*)();

/// Appends an item to the at-exit list; `exit` runs the items last registered first.
void register_at_exit(AtExitItem item);

/// Rounding to nearest and a 64-bit significand, the exception masks left as they are.
void set_floating_point_control();

/// Character classification and multibyte conversion follow the user's default locale.
void set_user_ctype_locale();

/// Opens the null device on each of the standard descriptors 0, 1 and 2 that is closed (0 for
/// reading, 1 and 2 for writing), so that no file the program opens takes one of their places.
/// False when one could not be filled. On Windows there is nothing to fill.
bool fill_closed_standard_descriptors();

/// A write that cannot be made fails instead of ending the process: one to a pipe whose reader
/// has gone (SIGPIPE), which a message drops, and one beyond the file-size limit (SIGXFSZ),
/// which the run reports. On Windows there are no such signals.
void ignore_write_signals();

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
/// pause found it, before the signals return to their default actions.
/// The handler may run on another thread or in a signal handler: it must only touch atomics.
void set_control_handler(ControlHandler handler, bool add);

}  // namespace quibrel::platform
