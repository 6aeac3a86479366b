#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace quibrel::platform {

// The terminal on standard input while the pause reads keys, and the signals that guard it.
// This is the one owner of the terminal's mode: key mode goes on once, only while the process
// is in the terminal's foreground, and every way out of the process that can run code puts the
// terminal back as it was found. It also owns the table of signals the pause takes, the one
// way to give a signal its action, and the one way to end the process by a signal.

/// What happened to the terminal on standard input. Background: the terminal is the
/// process's controlling terminal and another process group (a shell, another job) is in its
/// foreground; the terminal is theirs, and the process neither changes it nor reads from it.
/// Lost: the terminal will never serve the process again (EIO): its other side has gone (a
/// hang-up), or the process is in a background group that no shell will ever bring to the
/// foreground (an orphaned group); the pause takes either as the window closed.
/// NotATerminal: standard input is no terminal at all.
enum class TerminalState { Ready, Background, Lost, NotATerminal };

/// Puts the terminal in key mode (keys arrive as typed, unseen; Ctrl+C and Ctrl+\ are the
/// control events; Ctrl+S, Ctrl+Q and Ctrl+Z are keys), once per process, as soon as the
/// process is in the terminal's foreground: called in the background it changes nothing and
/// says so, and is called again later. From the first call on, every signal that would end the
/// process restores the terminal first, a process continued in the foreground gets key mode
/// back, and a change to the terminal or a read from it made in the background fails instead
/// of stopping the process or going through. Standard input that is no terminal is left alone.
TerminalState enter_key_mode();

/// The end of the pause: puts the terminal back as found (as `restore_terminal`), and gives job
/// control's signals back the actions the process found, so that from here on the terminal
/// stops a background job that writes to it under `tostop`, as it stops any other, instead
/// of refusing the write.
void leave_key_mode();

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

/// The one way the process ends by a signal of its own choosing: the terminal restored, the
/// signal at its default action, raised, and let through even inside a handler that blocks
/// it. Async-signal-safe. Returns only for a signal whose default action does not end the
/// process.
void end_by_signal(int signal);

/// The signals that stand for the console's control events: SIGINT, SIGQUIT, SIGHUP, SIGTERM.
/// The control handler takes them; restoring the terminal blocks them like the others.
inline constexpr int kControlSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

/// True when the process ignores `signal`, as it may have been started.
bool is_ignored(int signal);

/// The one way a signal gets its action (a handler, SIG_DFL or SIG_IGN): while a handler runs,
/// every signal that restores the terminal is blocked, so that a second one (SIGQUIT after
/// SIGINT) cannot end the process inside the first one's restore.
void set_signal_action(int signal, void (*action)(int), int flags = 0);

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

/// What reading the terminal on standard input gave: `count` bytes (0: none waiting now, the
/// process in the background, or a signal came first), and whether the terminal is lost (as
/// TerminalState::Lost).
struct TerminalInput {
  std::size_t count = 0;
  bool lost = false;
};

/// Reads the bytes standard input's terminal holds now, without waiting. Never in the
/// background: the bytes there are the foreground's.
TerminalInput read_terminal_input(char* buffer, std::size_t size, bool in_background);

/// Waits until a byte arrives on standard input's terminal, or 50 ms at most, so that an
/// unfinished key can be taken as it stands; in the background, whose bytes are the
/// foreground's, it waits the 50 ms. False once the terminal is lost: nothing will ever
/// arrive then.
bool wait_for_terminal_input(bool in_background);

/// Writes what `fd` takes now. A terminal that another program left non-blocking refuses bytes
/// (EAGAIN) while its buffer is full or its output is stopped (Ctrl+S): the write then waits
/// until it can take them, as on a blocking terminal, and leaves the flags it shares with that
/// program alone. -1 on any other failure, and for a write that the terminal refuses to the
/// background under `tostop` while the pause holds job control's signals: it is dropped, never
/// tried again and again.
ssize_t write_when_ready(int fd, const char* bytes, std::size_t length);

}  // namespace quibrel::platform
