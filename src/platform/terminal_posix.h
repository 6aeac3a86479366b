#pragma once

namespace quibrel::platform {

/// Puts the terminal on standard input back as the program found it, if the pause changed it.
/// Async-signal-safe, and harmless when nothing was changed.
void restore_terminal();

}  // namespace quibrel::platform
