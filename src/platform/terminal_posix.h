#pragma once

#include <signal.h>

namespace quibrel::platform {

// The terminal on standard input while the pause reads keys. This is the one owner of its
// mode: key mode goes on once, only while the process is in the terminal's foreground, and
// every way out of the process that can run code puts the terminal back as it was found.

/// What happened to the terminal on standard input. Background: the terminal is the
/// process's controlling terminal and another process group (a shell, another job) is in its
/// foreground; the terminal is theirs, and the process neither changes it nor reads from it.
enum class TerminalState { Ready, Background, HungUp };

/// Puts the terminal in key mode (keys arrive as typed, unseen; Ctrl+C and Ctrl+\ are the
/// control events; Ctrl+S, Ctrl+Q and Ctrl+Z are keys), once per process, as soon as the
/// process is in the terminal's foreground: called in the background it changes nothing and
/// says so, and is called again later. From the first call on, every signal that would end the
/// process restores the terminal first, a process continued in the foreground gets key mode
/// back, and a change to the terminal or a read from it made in the background fails instead
/// of stopping the process or going through. HungUp when the terminal reports a hang-up.
TerminalState enter_key_mode();

/// The control signal that a byte read in key mode stands for: SIGINT for the interrupt
/// character, SIGQUIT for the quit character, 0 for any other byte. Only a terminal that is not
/// the process's controlling one delivers them as bytes; the controlling one raises the
/// signals itself.
int signal_of_key_byte(unsigned char byte);

/// Puts the terminal back as the process found it, if key mode changed it and the process is
/// in the foreground: in the background the terminal is another group's, whose mode (the
/// shell's, put back when it took the terminal) stays. Async-signal-safe, harmless when
/// nothing was changed, never blocks on the terminal, and never interrupted by another of the
/// signals that restore the terminal.
void restore_terminal();

/// True for the error of a read or a mode call on a terminal whose other side has gone (EIO).
bool is_hang_up(int error);

/// Blocks every signal whose handler restores the terminal, for the lifetime of the object.
/// Job control's signals (SIGTTOU, SIGTTIN) stay unblocked: blocked, they would let a change
/// made in the background go through.
class TerminalSignalsBlocked {
 public:
  TerminalSignalsBlocked();
  ~TerminalSignalsBlocked();
  TerminalSignalsBlocked(const TerminalSignalsBlocked&) = delete;
  TerminalSignalsBlocked& operator=(const TerminalSignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

/// Adds to `set` every signal whose handler restores the terminal, so that a handler can
/// block the others while it runs.
void add_terminal_signals(sigset_t& set);

}  // namespace quibrel::platform
