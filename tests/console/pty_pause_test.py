#!/usr/bin/env python3
"""The end-of-run pause of the real Linux binary on a pseudo-terminal.

  pty_pause_test.py BINARY

Every run happens in a private mount namespace with a fresh tmpfs on /mnt, so the input sits at
/mnt/c/VALTORIN/Mdb/Mod347.txt and nothing of the machine is touched. The pseudo-terminal is
the run's controlling terminal and its standard input, output and error. Without a private
mount namespace the suite cannot run (tests/support/cannot_run.py: skipped, or failed under
continuous integration).
"""

import fcntl
import os
import signal
import sys
import tempfile
import termios
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import pty_terminal as terminals  # noqa: E402

GUARD_SECONDS = 20  # a guard against a hanging run, not a speed check

SETUP = ('mount -t tmpfs tmpfs /mnt && mkdir -p /mnt/c/VALTORIN/Mdb && '
         'cp "$1" /mnt/c/VALTORIN/Mdb/Mod347.txt && exec "$2"')


def start_run(input_file: Path, **terminal_options) -> terminals.Terminal:
    """The binary on a fresh terminal, with INPUT_FILE copied to where it reads its input."""
    command = [*terminals.UNSHARE_MOUNTS, "sh", "-c", SETUP, "sh", str(input_file),
               terminals.binary()]
    return terminals.Terminal(command, guard_seconds=GUARD_SECONDS, **terminal_options)


def wait_for_pause(terminal: terminals.Terminal) -> None:
    """Waits until the pause reads keys: its last message shown, the terminal in key mode."""
    terminal.wait_for_line(terminals.LAST_MESSAGE)
    terminal.wait_for_key_mode()


# The signals a pause in the background has taken once it waits there: the control events,
# the return to the foreground, and job control's signals, which it must never stop on.
BACKGROUND_PAUSE_SIGNALS = {*terminals.CONTROL_SIGNALS, signal.SIGCONT, signal.SIGTTOU,
                            signal.SIGTTIN}


class PauseOnATerminal(unittest.TestCase):
    def setUp(self) -> None:
        self.scratch = tempfile.TemporaryDirectory()
        self.input = Path(self.scratch.name) / "Mod347.txt"
        self.input.write_bytes(terminals.SMALL_INPUT)

    def tearDown(self) -> None:
        self.scratch.cleanup()

    def start(self, **terminal_options) -> terminals.Terminal:
        terminal = start_run(self.input, **terminal_options)
        self.addCleanup(terminal.close)
        return terminal

    def assert_terminal_as_found(self, terminal: terminals.Terminal) -> None:
        self.assertEqual(terminal.termios_now(), terminal.termios_before)

    def assert_key_ends_the_pause(self, terminal: terminals.Terminal, key: bytes) -> None:
        """KEY ends the pause: exit 0, no echo after the last message, the terminal as found."""
        terminal.type(key)
        self.assertEqual(terminal.exit_code(), 0)
        self.assert_nothing_shown_after_the_pause(terminal)
        self.assert_terminal_as_found(terminal)

    def assert_still_waits(self, terminal: terminals.Terminal, failure: str) -> None:
        """The run's process is there and neither stopped nor ended."""
        self.assertIn(terminal.state(), ("R", "S", "D"), failure)

    def assert_nothing_shown_after_the_pause(self, terminal: terminals.Terminal) -> None:
        after_pause = terminal.output.split(terminals.LAST_MESSAGE, 1)[1]
        self.assertEqual(after_pause, b"\r\r\n", "shown after the pause (an echo?)")

    def test_a_key_ends_the_pause_after_it_waited(self) -> None:
        keys = {"letter": b"q", "Enter": b"\r", "Up": b"\x1b[A", "F5": b"\x1b[15~",
                "Esc alone": b"\x1b", "Ctrl+Z": b"\x1a", "Ctrl+S": b"\x13", "Ctrl+Q": b"\x11"}
        for name, key in keys.items():
            with self.subTest(key=name):
                terminal = self.start()
                wait_for_pause(terminal)
                terminal.wait_for_rounds(2)
                self.assert_still_waits(terminal, "the pause did not wait")
                self.assert_key_ends_the_pause(terminal, key)
                self.assertEqual(terminal.unread_input(), b"")

    def test_keys_typed_before_the_pause_end_it_and_are_used_up(self) -> None:
        terminal = self.start(typed_before=b"#%\x1b[B")
        self.assertEqual(terminal.exit_code(), 0)
        self.assertIn(terminals.LAST_MESSAGE, terminal.output)
        self.assertNotIn(b"#%", terminal.output)
        self.assert_terminal_as_found(terminal)
        self.assertEqual(terminal.unread_input(), b"", "type-ahead reached the next program")

    def test_mouse_and_focus_reports_never_end_the_pause(self) -> None:
        # Each report is read, and the pause then goes back to waiting; a key ends it after.
        reports = {"focus in": b"\x1b[I", "focus out": b"\x1b[O",
                   "SGR mouse press": b"\x1b[<0;12;5M", "SGR mouse release": b"\x1b[<0;12;5m",
                   "SGR mouse move": b"\x1b[<35;80;24M", "X10 mouse press": b"\x1b[M !!",
                   "X10 mouse at a far cell": b"\x1b[M#\xff\xff", "urxvt mouse": b"\x1b[32;12;5M"}
        terminal = self.start()
        wait_for_pause(terminal)
        for name, report in reports.items():
            with self.subTest(report=name):
                terminal.type_and_wait_until_read(report)
                terminal.wait_for_rounds(1)
                self.assert_still_waits(terminal, "the report ended the pause")
        self.assert_key_ends_the_pause(terminal, b"q")
        self.assertEqual(terminal.unread_input(), b"")

    def test_a_signal_that_ends_the_run_leaves_the_terminal_as_found(self) -> None:
        # The interrupt and quit keys are the control events, never key presses: with the
        # terminal's signal keys off beforehand (-isig), with the interrupt key undefined, and
        # on a terminal that is not the controlling one, where no signal comes from the keys.
        cases = (("Ctrl+C", b"\x03", signal.SIGINT, {}),
                 ("Ctrl+\\", b"\x1c", signal.SIGQUIT, {}),
                 ("Ctrl+C, -isig", b"\x03", signal.SIGINT, {"local_flags_off": termios.ISIG}),
                 ("Ctrl+\\, -isig", b"\x1c", signal.SIGQUIT, {"local_flags_off": termios.ISIG}),
                 ("Ctrl+C, interrupt key undefined", b"\x03", signal.SIGINT,
                  {"keys_off": (termios.VINTR,)}),
                 ("Ctrl+C, no controlling terminal", b"\x03", signal.SIGINT,
                  {"controlling": False}),
                 ("Ctrl+\\, no controlling terminal", b"\x1c", signal.SIGQUIT,
                  {"controlling": False}),
                 ("Ctrl+C, no controlling terminal, interrupt key undefined", b"\x03",
                  signal.SIGINT, {"controlling": False, "keys_off": (termios.VINTR,)}))
        for name, key, sig, options in cases:
            with self.subTest(key=name):
                terminal = self.start(**options)
                wait_for_pause(terminal)
                terminal.type(key)
                self.assertEqual(terminal.exit_code(), -sig)
                self.assert_nothing_shown_after_the_pause(terminal)
                self.assert_terminal_as_found(terminal)

    def test_the_pause_takes_keys_again_after_being_stopped_and_continued(self) -> None:
        terminal = self.start()
        wait_for_pause(terminal)
        os.kill(terminal.pid, signal.SIGSTOP)
        terminal.wait_for_state("T")
        terminal.set_termios(terminal.termios_before)  # as a shell does while the job is stopped
        os.kill(terminal.pid, signal.SIGCONT)
        terminal.wait_for_key_mode()
        self.assert_key_ends_the_pause(terminal, b"q")

    def test_a_terminal_left_non_blocking_that_cannot_take_bytes_yet_gets_every_message(self):
        # A parent left the terminal non-blocking (O_NONBLOCK on the description it shares
        # with the run), and the terminal cannot take the messages yet: its output stopped by
        # Ctrl+S, where a write finds no room (EAGAIN) as on a full buffer. The run waits until
        # it can write, and every message comes through once Ctrl+Q lets the terminal take
        # bytes again; the shared flags stay as they were.
        expected = self.messages_of_a_plain_run()
        terminal = self.start(before_start=stop_output)
        self.wait_until_waiting_to_write(terminal)
        terminal.type(b"\x11")  # Ctrl+Q
        wait_for_pause(terminal)
        self.assertEqual(terminal.output, expected)
        self.assert_key_ends_the_pause(terminal, b"q")
        self.assertTrue(fcntl.fcntl(terminal.slave, fcntl.F_GETFL) & os.O_NONBLOCK,
                        "the terminal's shared flags were changed")

    def messages_of_a_plain_run(self) -> bytes:
        terminal = self.start()
        wait_for_pause(terminal)
        return terminal.output

    def wait_until_waiting_to_write(self, terminal: terminals.Terminal) -> None:
        """Waits until the binary itself is running and sleeps, its terminal not in key mode:
        it waits to write its first message."""
        binary_name = Path(terminals.binary()).name[:15]
        terminal.wait_until(lambda: terminal.command_name() == binary_name and
                            terminal.state() == "S" and not terminal.in_key_mode(),
                            "the run never waited to write")

    def test_a_run_in_the_background_leaves_the_terminal_to_the_foreground(self) -> None:
        # As `quibrel &` and `(trap "" TTOU; exec quibrel) &` in an interactive shell, whose
        # terminal stays the shell's: the pause waits there without a change to the terminal's
        # mode, without reading a key and without stopping itself, ends by `kill %1` or a
        # closed window, and takes keys once brought to the foreground, also after a stop
        # and `bg` in between, which left key mode off in the background.
        endings = {"kill %1": self.end_by_kill_in_the_background,
                   "window closed": self.end_by_closing_the_window,
                   "fg, a key": self.end_by_a_key_in_the_foreground,
                   "fg, stopped, bg, kill %1": self.end_by_kill_after_stop_and_bg,
                   "fg, stopped, bg, fg, a key": self.end_by_a_key_after_stop_bg_and_fg}
        for job, ignored in (("quibrel &", ()), ("SIGTTOU ignored", (signal.SIGTTOU,))):
            for steps, end in endings.items():
                with self.subTest(job=job, steps=steps):
                    terminal = self.start(ignored=ignored, background=True)
                    terminal.wait_for_line(terminals.LAST_MESSAGE)
                    terminal.wait_until(
                        lambda: BACKGROUND_PAUSE_SIGNALS <= terminal.caught_signals(),
                        "the pause never took its signals")
                    self.assert_waits_in_the_background(terminal)
                    end(terminal)

    def assert_waits_in_the_background(self, terminal: terminals.Terminal) -> None:
        """The pause has been round its loop in the background, and it still waits there,
        not stopped, with the terminal as found."""
        terminal.wait_for_rounds(2)
        self.assert_still_waits(terminal, "the job stopped itself, or ended")
        self.assert_terminal_as_found(terminal)

    def end_by_kill_in_the_background(self, terminal: terminals.Terminal) -> None:
        type_a_line_for_the_shell(terminal)
        self.assert_waits_in_the_background(terminal)
        self.assert_kill_ends_the_job_and_leaves_the_line(terminal)

    def assert_kill_ends_the_job_and_leaves_the_line(self, terminal: terminals.Terminal) -> None:
        """`kill %1` ends the job with 0 and the terminal as found, the shell's line unread."""
        kill_job(terminal)
        self.assertEqual(terminal.exit_code(), 0)
        self.assert_terminal_as_found(terminal)
        self.assertEqual(terminal.unread_input(), b"q\n", "the job read the shell's line")

    def end_by_closing_the_window(self, terminal: terminals.Terminal) -> None:
        terminal.hang_up()
        self.assertEqual(terminal.exit_code(), 0)

    def end_by_a_key_in_the_foreground(self, terminal: terminals.Terminal) -> None:
        self.bring_to_the_foreground(terminal)
        self.assert_key_ends_the_pause(terminal, b"q")

    def end_by_kill_after_stop_and_bg(self, terminal: terminals.Terminal) -> None:
        self.stop_and_continue_in_the_background(terminal)
        self.end_by_kill_in_the_background(terminal)

    def end_by_a_key_after_stop_bg_and_fg(self, terminal: terminals.Terminal) -> None:
        self.stop_and_continue_in_the_background(terminal)
        self.assert_waits_in_the_background(terminal)
        self.end_by_a_key_in_the_foreground(terminal)

    def stop_and_continue_in_the_background(self, terminal: terminals.Terminal) -> None:
        """`fg`, then a stop (Ctrl+Z), the shell takes its terminal back, and `bg`."""
        self.bring_to_the_foreground(terminal)
        self.move_to_the_background(terminal)

    def bring_to_the_foreground(self, terminal: terminals.Terminal) -> None:
        os.kill(terminal.process.pid, signal.SIGUSR1)  # `fg` in the job's shell
        terminal.wait_for_key_mode()

    def test_a_move_to_the_background_while_key_mode_goes_on_changes_and_reads_nothing(self):
        # The job is brought to the foreground, and moved back to the background (stopped,
        # the shell takes its terminal back, `bg`) while its change to key mode is held: just
        # before the change, or just after it, before the pause reads. The held change then
        # goes ahead in the background, where it must neither stop the job, nor change the
        # shell's terminal, nor read the shell's line.
        for when in ("before", "after"):
            for job, ignored in (("quibrel &", ()), ("SIGTTOU ignored", (signal.SIGTTOU,))):
                with self.subTest(held=when, job=job):
                    held = Path(self.scratch.name) / f"held-{when}-{len(ignored)}"
                    released = held.with_suffix(".released")
                    terminal = self.start(ignored=ignored, background=True, environment={
                        "LD_PRELOAD": terminals.tcsetattr_hooks(),
                        "ASAN_OPTIONS": "verify_asan_link_order=0",
                        "QUIBREL_HOLD_KEY_MODE": when, "QUIBREL_HOLD_MARK": str(held),
                        "QUIBREL_HOLD_RELEASE": str(released)})
                    terminal.wait_for_line(terminals.LAST_MESSAGE)
                    os.kill(terminal.process.pid, signal.SIGUSR1)  # `fg`
                    terminal.wait_until(lambda: held.exists(), "the change was never held")
                    self.move_to_the_background(terminal)
                    type_a_line_for_the_shell(terminal)
                    released.touch()
                    terminal.wait_until(lambda: held.read_bytes() == b"hd",
                                        "the held change never returned")
                    self.assert_waits_in_the_background(terminal)
                    self.assert_kill_ends_the_job_and_leaves_the_line(terminal)

    def move_to_the_background(self, terminal: terminals.Terminal) -> None:
        """A stop, the shell takes its terminal back, and `bg`."""
        os.kill(terminal.pid, signal.SIGSTOP)
        terminal.wait_for_state("T")
        os.kill(terminal.process.pid, signal.SIGUSR2)  # the shell takes its terminal back
        terminal.wait_until(lambda: terminal.termios_now() == terminal.termios_before,
                            "the shell never put its settings back")
        os.kill(terminal.pid, signal.SIGCONT)  # `bg`
        terminal.wait_for_state("S")


def type_a_line_for_the_shell(terminal: terminals.Terminal) -> None:
    """A line for the shell, which a read would take even in the shell's canonical mode."""
    terminal.type(b"q\r")
    terminal.wait_until(terminal.line_ready, "the line never reached the terminal")


def kill_job(terminal: terminals.Terminal) -> None:
    """`kill %1` as an interactive shell sends it: SIGTERM, and SIGCONT after it only to a job
    that is stopped. (A SIGCONT to a running job would land in its exit, where a sanitizer's
    leak check stops the process's threads with SIGSTOP, and discard that stop: the check
    then waits for it forever.)"""
    stopped = terminal.state() == "T"
    os.kill(terminal.pid, signal.SIGTERM)
    if stopped:
        os.kill(terminal.pid, signal.SIGCONT)


def stop_output(terminal: terminals.Terminal) -> None:
    """Makes the terminal non-blocking, and types Ctrl+S: its output stops."""
    make_non_blocking(terminal)
    terminal.type(b"\x13")
    terminal.wait_until(lambda: not terminal.takes_output(), "Ctrl+S never stopped the output")


def make_non_blocking(terminal: terminals.Terminal) -> None:
    flags = fcntl.fcntl(terminal.slave, fcntl.F_GETFL)
    fcntl.fcntl(terminal.slave, fcntl.F_SETFL, flags | os.O_NONBLOCK)


if __name__ == "__main__":
    sys.exit(terminals.run_suite("pty_pause_test", __doc__))
