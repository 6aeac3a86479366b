#!/usr/bin/env python3
"""Control events of the real Linux binary on a pseudo-terminal, during the copy and during the
end-of-run pause.

  pty_signals_test.py BINARY

On a terminal the console's control events are signals: SIGINT is Ctrl+C, SIGHUP the window
closed, SIGTERM a shut-down. During the pause the program's handler takes SIGHUP and SIGTERM as
a key press and declines SIGINT; before the pause no handler is installed and every one of them
ends the process. Exits 77 (skipped) when a private mount namespace is not permitted.
"""

import os
import signal
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
import namespace_run as ns  # noqa: E402

# The copy of this input takes seconds, so a signal sent once the copy has begun finds it
# still running; the test checks that it did rather than trusting the size.
LARGE_LINE = b"7" * 420 + b"\r\n"
LARGE_LINES = 640 * 1024  # about 270 MB
LARGE_OUTPUT_SIZE = len(LARGE_LINE) + (LARGE_LINES - 1) * 502


def write_large_input(path: Path) -> None:
    block = LARGE_LINE * 1024
    with open(path, "wb") as file:
        for _ in range(LARGE_LINES // 1024):
            file.write(block)


def slow_restore_library() -> str:
    """The preloaded library that makes every restore of the terminal take a second."""
    path = os.environ.get("QUIBREL_SLOW_RESTORE_LIBRARY", "")
    assert os.path.isfile(path), "QUIBREL_SLOW_RESTORE_LIBRARY names no built library"
    return path


class ControlEvents(unittest.TestCase):
    large_folder: Path

    @classmethod
    def setUpClass(cls) -> None:
        cls.large_scratch = tempfile.TemporaryDirectory()
        cls.large_folder = Path(cls.large_scratch.name)
        write_large_input(cls.large_folder / ns.INPUT_NAME)

    @classmethod
    def tearDownClass(cls) -> None:
        cls.large_scratch.cleanup()

    def small_folder(self) -> Path:
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        folder = Path(scratch.name)
        (folder / ns.INPUT_NAME).write_bytes(ns.SMALL_INPUT)
        return folder

    def start(self, folder: Path, command: list[str] | None = None,
              **terminal_options) -> ns.Terminal:
        terminal = ns.Terminal(ns.in_namespace(folder, command or [ns.binary()]),
                               **terminal_options)
        self.addCleanup(terminal.close)
        return terminal

    def start_in_pause(self, command: list[str] | None = None,
                       **terminal_options) -> tuple[ns.Terminal, int]:
        terminal = self.start(self.small_folder(), command, **terminal_options)
        terminal.wait_for(ns.LAST_MESSAGE)
        terminal.drain(0.3)
        self.assertIsNone(terminal.process.poll(), "the pause did not wait")
        return terminal, len(terminal.output)

    def start_in_copy(self) -> tuple[ns.Terminal, int]:
        (self.large_folder / ns.OUTPUT_NAME).unlink(missing_ok=True)
        terminal = self.start(self.large_folder)
        terminal.wait_for(ns.LOADED_MESSAGE)
        self.wait_until_copying(terminal.process.pid)
        terminal.drain(0.05)
        return terminal, len(terminal.output)

    def wait_until_copying(self, pid: int) -> None:
        size = (self.large_folder / ns.INPUT_NAME).stat().st_size
        deadline = time.monotonic() + ns.GUARD_SECONDS
        while time.monotonic() < deadline:
            position = ns.open_file_position(pid, ns.INPUT_NAME)
            if position is not None and 0 < position < size:
                return
            time.sleep(0.01)
        self.fail("the copy was never seen under way")

    def assert_terminal_as_found(self, terminal: ns.Terminal) -> None:
        self.assertEqual(terminal.termios_now(), terminal.termios_before)

    def test_hangup_and_terminate_during_the_pause_end_it_like_a_key(self) -> None:
        for sig in (signal.SIGHUP, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                terminal, shown = self.start_in_pause()
                os.kill(terminal.process.pid, sig)
                self.assertEqual(terminal.exit_code(), 0)
                self.assertEqual(terminal.output[shown:], b"", "printed after the event")
                self.assert_terminal_as_found(terminal)

    def test_closing_the_terminal_during_the_pause_ends_it_like_a_key(self) -> None:
        # Without SIGHUP the run learns of the hang-up from the terminal itself.
        for name, options in (("SIGHUP at its default", {}),
                              ("SIGHUP ignored", {"ignored": (signal.SIGHUP,)}),
                              ("not the controlling terminal", {"controlling": False})):
            with self.subTest(case=name):
                terminal, shown = self.start_in_pause(**options)
                terminal.hang_up()
                self.assertEqual(terminal.exit_code(), 0)
                self.assertEqual(terminal.output[shown:], b"", "printed after the hang-up")

    def test_every_other_fatal_signal_during_the_pause_restores_the_terminal(self) -> None:
        fatal = (signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGXCPU,
                 signal.SIGVTALRM, signal.SIGPROF, signal.SIGPOLL, signal.SIGPWR,
                 signal.SIGSTKFLT, signal.SIGABRT, signal.SIGRTMIN, signal.SIGRTMAX)
        for sig in fatal:
            with self.subTest(signal=signal.Signals(sig).name):
                terminal, shown = self.start_in_pause()
                os.kill(terminal.process.pid, sig)
                self.assertEqual(terminal.exit_code(), -sig)
                self.assertEqual(terminal.output[shown:], b"", "printed after the signal")
                self.assert_terminal_as_found(terminal)

    def test_a_fatal_signal_ignored_from_the_start_stays_ignored_during_the_pause(self) -> None:
        terminal, _ = self.start_in_pause(ignored=(signal.SIGUSR1, signal.SIGALRM))
        os.kill(terminal.process.pid, signal.SIGUSR1)
        os.kill(terminal.process.pid, signal.SIGALRM)
        terminal.drain(0.5)
        self.assertIsNone(terminal.process.poll(), "an ignored signal ended the process")
        terminal.type(b"q")
        self.assertEqual(terminal.exit_code(), 0)
        self.assert_terminal_as_found(terminal)

    def test_a_signal_inside_the_restore_still_leaves_the_terminal_as_found(self) -> None:
        # Every restore takes a second here (a preloaded tcsetattr), and the test's signal
        # lands inside it: at the normal end, and inside the restore of a first Ctrl+C.
        cases = (("Ctrl+C during the restore at exit", b"q", signal.SIGINT, (0, -signal.SIGINT)),
                 ("Ctrl+\\ during the restore of a Ctrl+C", b"\x03", signal.SIGQUIT,
                  (-signal.SIGINT, -signal.SIGQUIT)))
        for name, key, sig, exit_codes in cases:
            with self.subTest(case=name):
                mark = Path(self.small_folder()) / "restore-started"
                command = ["env", f"LD_PRELOAD={slow_restore_library()}",
                           f"QUIBREL_SLOW_RESTORE_MARK={mark}",
                           "ASAN_OPTIONS=verify_asan_link_order=0", ns.binary()]
                terminal, _ = self.start_in_pause(command)
                terminal.type(key)
                deadline = time.monotonic() + ns.GUARD_SECONDS
                while not mark.exists() and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertTrue(mark.exists(), "the restore never started")
                os.kill(terminal.process.pid, sig)
                self.assertIn(terminal.exit_code(), exit_codes)
                self.assert_terminal_as_found(terminal)

    def test_ctrl_c_during_the_pause_ends_the_process_by_sigint(self) -> None:
        terminal, shown = self.start_in_pause()
        terminal.type(b"\x03")
        self.assertEqual(terminal.exit_code(), -signal.SIGINT)
        self.assertEqual(terminal.output[shown:], b"", "printed after Ctrl+C")
        self.assert_terminal_as_found(terminal)

    def test_ctrl_c_ignored_from_the_start_stays_ignored_during_the_pause(self) -> None:
        terminal = ns.Terminal(ns.in_namespace(self.small_folder(), [ns.binary()]),
                               ignored=(signal.SIGINT,))
        self.addCleanup(terminal.close)
        terminal.wait_for(ns.LAST_MESSAGE)
        terminal.type(b"\x03")
        terminal.drain(0.5)
        self.assertIsNone(terminal.process.poll(), "an ignored Ctrl+C ended the process")
        terminal.type(b"q")
        self.assertEqual(terminal.exit_code(), 0)
        self.assert_terminal_as_found(terminal)

    def test_every_event_during_the_copy_ends_the_process_by_its_signal(self) -> None:
        def send(sig: signal.Signals):
            return lambda terminal: os.kill(terminal.process.pid, sig)

        events = (("Ctrl+C typed", lambda terminal: terminal.type(b"\x03"), signal.SIGINT),
                  ("SIGINT", send(signal.SIGINT), signal.SIGINT),
                  ("SIGHUP", send(signal.SIGHUP), signal.SIGHUP),
                  ("SIGTERM", send(signal.SIGTERM), signal.SIGTERM))
        for name, deliver, sig in events:
            with self.subTest(event=name):
                terminal, shown = self.start_in_copy()
                deliver(terminal)
                self.assertEqual(terminal.exit_code(), -sig)
                typed_echo = b"^C" if name.endswith("typed") and terminal.echoes_control_keys() \
                    else b""
                self.assertEqual(terminal.output[shown:], typed_echo, "printed after the event")
                written = (self.large_folder / ns.OUTPUT_NAME).stat().st_size
                self.assertLess(written, LARGE_OUTPUT_SIZE, "the copy had finished")
                self.assert_terminal_as_found(terminal)


if __name__ == "__main__":
    sys.exit(ns.run_suite("pty_signals_test", __doc__))
