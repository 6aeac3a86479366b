#!/usr/bin/env python3
"""The end-of-run pause of the real Linux binary on a pseudo-terminal.

  pty_pause_test.py BINARY

Every run happens in a private mount namespace with a fresh tmpfs on /mnt, so the input sits at
/mnt/c/VALTORIN/Mdb/Mod347.txt and nothing of the machine is touched. The pseudo-terminal is
the run's controlling terminal and its standard input, output and error. Without a private
mount namespace the suite cannot run (tests/support/cannot_run.py: skipped, or failed under
continuous integration).
"""

import contextlib
import os
import signal
import sys
import tempfile
import termios
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import pty_terminal as terminals  # noqa: E402

GUARD_SECONDS = 20  # a guard against a hanging run, not a speed check

SETUP = ('mount -t tmpfs tmpfs /mnt && mkdir -p /mnt/c/VALTORIN/Mdb && '
         'cp "$1" /mnt/c/VALTORIN/Mdb/Mod347.txt && exec "$2"')


def start_run(input_file: Path, typed_before: bytes = b"", local_flags_off: int = 0,
              **terminal_options) -> terminals.Terminal:
    """The binary on a fresh terminal, with INPUT_FILE copied to where it reads its input."""
    command = [*terminals.UNSHARE_MOUNTS, "sh", "-c", SETUP, "sh", str(input_file),
               terminals.binary()]
    return terminals.Terminal(command, typed_before=typed_before, guard_seconds=GUARD_SECONDS,
                              local_flags_off=local_flags_off, **terminal_options)


def wait_for_pause(terminal: terminals.Terminal) -> None:
    terminal.wait_for_line(terminals.LAST_MESSAGE)


class PauseOnATerminal(unittest.TestCase):
    def setUp(self) -> None:
        self.scratch = tempfile.TemporaryDirectory()
        self.input = Path(self.scratch.name) / "Mod347.txt"
        self.input.write_bytes(terminals.SMALL_INPUT)

    def tearDown(self) -> None:
        self.scratch.cleanup()

    def start(self, typed_before: bytes = b"", local_flags_off: int = 0,
              **terminal_options) -> terminals.Terminal:
        terminal = start_run(self.input, typed_before, local_flags_off, **terminal_options)
        self.addCleanup(terminal.close)
        return terminal

    def assert_terminal_as_found(self, terminal: terminals.Terminal) -> None:
        self.assertEqual(terminal.termios_now(), terminal.termios_before)

    def assert_key_ends_the_pause(self, terminal: terminals.Terminal, key: bytes) -> None:
        """KEY ends the pause: exit 0, no echo after the last message, the terminal as found."""
        terminal.type(key)
        self.assertEqual(terminal.exit_code(), 0)
        after_pause = terminal.output.split(terminals.LAST_MESSAGE, 1)[1]
        self.assertEqual(after_pause, b"\r\r\n", "the key was echoed")
        self.assert_terminal_as_found(terminal)

    def test_a_key_ends_the_pause_after_it_waited(self) -> None:
        keys = {"letter": b"q", "Enter": b"\r", "Up": b"\x1b[A", "F5": b"\x1b[15~",
                "Esc alone": b"\x1b", "Ctrl+Z": b"\x1a", "Ctrl+S": b"\x13", "Ctrl+Q": b"\x11"}
        for name, key in keys.items():
            with self.subTest(key=name):
                terminal = self.start()
                wait_for_pause(terminal)
                time.sleep(1)
                self.assertIsNone(terminal.process.poll(), "the pause did not wait")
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
        reports = {"focus in": b"\x1b[I", "focus out": b"\x1b[O",
                   "SGR mouse press": b"\x1b[<0;12;5M", "SGR mouse release": b"\x1b[<0;12;5m",
                   "SGR mouse move": b"\x1b[<35;80;24M", "X10 mouse press": b"\x1b[M !!",
                   "X10 mouse at a far cell": b"\x1b[M#\xff\xff", "urxvt mouse": b"\x1b[32;12;5M"}
        terminal = self.start()
        wait_for_pause(terminal)
        for name, report in reports.items():
            with self.subTest(report=name):
                terminal.type(report)
                terminal.drain(0.4)
                self.assertIsNone(terminal.process.poll(), "the report ended the pause")
        terminal.type(b"q")
        self.assertEqual(terminal.exit_code(), 0)
        self.assert_terminal_as_found(terminal)

    def test_a_signal_that_ends_the_run_leaves_the_terminal_as_found(self) -> None:
        # With the terminal's signal keys off beforehand the pause still takes Ctrl+C as the
        # interrupt, never as a key press.
        for name, key, sig, flags_off in (("Ctrl+C", b"\x03", signal.SIGINT, 0),
                                          ("Ctrl+\\", b"\x1c", signal.SIGQUIT, 0),
                                          ("Ctrl+C, -isig", b"\x03", signal.SIGINT, termios.ISIG),
                                          ("Ctrl+\\, -isig", b"\x1c", signal.SIGQUIT,
                                           termios.ISIG)):
            with self.subTest(key=name):
                terminal = self.start(local_flags_off=flags_off)
                wait_for_pause(terminal)
                terminal.type(key)
                self.assertEqual(terminal.exit_code(), -sig)
                self.assert_terminal_as_found(terminal)

    def test_the_pause_takes_keys_again_after_being_stopped_and_continued(self) -> None:
        terminal = self.start()
        wait_for_pause(terminal)
        os.kill(terminal.process.pid, signal.SIGSTOP)
        self.wait_for_state(terminal, "T")
        terminal.set_termios(terminal.termios_before)  # as a shell does while the job is stopped
        os.kill(terminal.process.pid, signal.SIGCONT)
        self.wait_for_state(terminal, "S")
        self.assert_key_ends_the_pause(terminal, b"q")

    def test_a_run_in_the_background_leaves_the_terminal_to_the_foreground(self) -> None:
        # As `quibrel &` and `(trap "" TTOU; exec quibrel) &` in an interactive shell, whose
        # terminal stays the shell's: the pause waits there without a change to the terminal's
        # mode, without reading a key and without stopping itself, ends by `kill %1` or a
        # closed window, and takes keys once brought to the foreground.
        endings = {"kill %1": self.end_by_kill_in_the_background,
                   "window closed": self.end_by_closing_the_window,
                   "fg, a key": self.end_by_a_key_in_the_foreground,
                   "fg, stopped, bg, kill %1": self.end_by_kill_after_stop_and_bg}
        for job, ignored in (("quibrel &", ()), ("SIGTTOU ignored", (signal.SIGTTOU,))):
            for steps, end in endings.items():
                with self.subTest(job=job, steps=steps):
                    terminal = self.start(ignored=ignored, background=True)
                    wait_for_pause(terminal)
                    self.assert_waits_in_the_background(terminal)
                    end(terminal)

    def assert_waits_in_the_background(self, terminal: terminals.Terminal) -> None:
        terminal.drain(1)
        self.assertIsNone(terminal.process.poll(), "the pause did not wait")
        self.assertNotEqual(terminal.state(), "T", "the job stopped itself")
        self.assert_terminal_as_found(terminal)

    def end_by_kill_in_the_background(self, terminal: terminals.Terminal) -> None:
        terminal.type(b"q\r")  # a line for the shell, which a read would take even unchanged
        self.assert_waits_in_the_background(terminal)
        os.kill(terminal.pid, signal.SIGTERM)  # `kill %1`: SIGTERM, then SIGCONT
        with contextlib.suppress(ProcessLookupError):  # gone already
            os.kill(terminal.pid, signal.SIGCONT)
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
        self.bring_to_the_foreground(terminal)
        os.kill(terminal.pid, signal.SIGSTOP)
        self.wait_for_state(terminal, "T")
        os.kill(terminal.process.pid, signal.SIGUSR2)  # the shell takes its terminal back
        terminal.wait_until(lambda: terminal.termios_now() == terminal.termios_before,
                            "the shell never put its settings back")
        os.kill(terminal.pid, signal.SIGCONT)  # `bg`
        self.end_by_kill_in_the_background(terminal)

    def bring_to_the_foreground(self, terminal: terminals.Terminal) -> None:
        os.kill(terminal.process.pid, signal.SIGUSR1)  # `fg` in the job's shell
        terminal.wait_until(lambda: not terminal.termios_now()[3] & termios.ICANON,
                            "no key mode in the foreground")

    def wait_for_state(self, terminal: terminals.Terminal, state: str) -> None:
        deadline = time.monotonic() + GUARD_SECONDS
        while terminal.state() != state and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(terminal.state(), state)


if __name__ == "__main__":
    sys.exit(terminals.run_suite("pty_pause_test", __doc__))
