#pragma once

#include <cstdint>

namespace quibrel {

/// Registers `remove_break_handler` on the at-exit list, then installs `console_break_handler`.
/// Called once, by the first console input poll: the start of the end-of-run pause.
void install_break_handler();

/// The console control handler. Closing the window, logging off and shutting down count as a
/// key press and are handled; Ctrl+C, Ctrl+Break and anything else are left to the system.
/// Runs on a thread of the system's (a signal handler on Linux): touches only the key-hit flag.
bool console_break_handler(std::uint32_t control_type);

/// The at-exit item: removes the control handler if the pause ever polled.
void remove_break_handler();

}  // namespace quibrel
