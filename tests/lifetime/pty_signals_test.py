#!/usr/bin/env python3
"""Control events of the real Linux binary on a pseudo-terminal, during the copy and during the
end-of-run pause.

  pty_signals_test.py BINARY

On a terminal the console's control events are signals: SIGINT is Ctrl+C, SIGHUP the window
closed, SIGTERM a shut-down. During the pause the program's handler takes SIGHUP and SIGTERM as
a key press and declines SIGINT; before the pause no handler is installed and every one of them
ends the process. Without a private mount namespace the suite cannot run
(tests/support/cannot_run.py: skipped, or failed under continuous integration).
"""

import contextlib
import fcntl
import os
import select
import signal
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
import namespace_run as ns  # noqa: E402

# During the copy the output file is a FIFO that the test reads. Once the first records have
# come through, the test stops reading: the run cannot write the rest, so its copy stays under
# way for as long as the test needs, whatever the machine's speed. The output is many times
# what the FIFO and the run's write buffer hold.
PIPE_BYTES = 65536
LARGE_LINE = b"7" * 420 + b"\r\n"
LARGE_LINES = 4096
LARGE_INPUT = LARGE_LINE * LARGE_LINES
LARGE_OUTPUT_SIZE = len(LARGE_LINE) + (LARGE_LINES - 1) * 502
UNDER_WAY_BYTES = len(LARGE_LINE) + 502  # line 1 and the first record
# The real-time signal that tells the run of a broken lease on its input.
LEASE_BREAK_SIGNAL = signal.SIGRTMIN + 3


class HeldOutput:
    """The read side of the FIFO that stands for the output file: what came through, and the
    rest, read only once the run has ended."""

    def __init__(self, fifo: Path):
        os.mkfifo(fifo)
        # Opened first, without waiting for a writer, so that the run's open finds a reader.
        self.fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(self.fd, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
        self.received = b""

    def read_until(self, size: int, terminal: ns.Terminal) -> None:
        deadline = time.monotonic() + ns.GUARD_SECONDS
        while len(self.received) < size and time.monotonic() < deadline \
                and terminal.process.poll() is None:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            chunk = self.read_chunk() if ready else b""
            if not chunk:
                time.sleep(0.01)  # no writer yet: the FIFO reads as ended
            self.received += chunk

    def read_rest(self) -> None:
        """Everything the run wrote, once it has ended."""
        while chunk := self.read_chunk():
            self.received += chunk

    def read_chunk(self) -> bytes:
        try:
            return os.read(self.fd, 65536)
        except BlockingIOError:
            return b""

    def close(self) -> None:
        os.close(self.fd)


class ControlEvents(unittest.TestCase):
    def folder_with(self, input_bytes: bytes) -> Path:
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        folder = Path(scratch.name)
        (folder / ns.INPUT_NAME).write_bytes(input_bytes)
        return folder

    def small_folder(self) -> Path:
        return self.folder_with(ns.SMALL_INPUT)

    def start(self, folder: Path, command: list[str] | None = None,
              **terminal_options) -> ns.Terminal:
        terminal = ns.Terminal(ns.in_namespace(folder, command or [ns.binary()]),
                               **terminal_options)
        self.addCleanup(terminal.close)
        return terminal

    def start_in_pause(self, command: list[str] | None = None,
                       **terminal_options) -> tuple[ns.Terminal, int]:
        terminal = self.start(self.small_folder(), command, **terminal_options)
        terminal.wait_for_line(ns.LAST_MESSAGE)
        terminal.wait_for_key_mode()  # the pause's handlers are in place from here on
        self.assertIsNone(terminal.process.poll(), "the pause did not wait")
        return terminal, len(terminal.output)

    def start_in_copy(self) -> tuple[ns.Terminal, int, HeldOutput]:
        """A run whose copy is under way and held there: the first records came through, the
        rest cannot until the test reads them."""
        folder = self.folder_with(LARGE_INPUT)
        output = HeldOutput(folder / ns.OUTPUT_NAME)
        self.addCleanup(output.close)
        terminal = self.start(folder)
        terminal.wait_for_line(ns.LOADED_MESSAGE)
        output.read_until(UNDER_WAY_BYTES, terminal)
        self.assertGreaterEqual(len(output.received), UNDER_WAY_BYTES, "the copy never began")
        self.assertIsNone(terminal.process.poll(), "the run ended with its copy held")
        return terminal, len(terminal.output), output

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

    def test_a_hang_up_told_twice_still_ends_the_pause_like_a_key(self) -> None:
        # The run learns of the closed terminal from the terminal itself, and a shell passes
        # its own SIGHUP on to its jobs, possibly only once the pause has ended: that SIGHUP,
        # sent here over and over until the run has gone, must not end it by SIGHUP. The
        # SIGHUP lands after the pause only now and then, hence the repetitions.
        for attempt in range(30):
            with self.subTest(attempt=attempt):
                terminal, _ = self.start_in_pause(controlling=False)
                terminal.hang_up()
                while terminal.process.poll() is None:
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(terminal.process.pid, signal.SIGHUP)
                self.assertEqual(terminal.exit_code(), 0)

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

    def test_the_lease_break_signal_during_the_pause_is_still_the_input_holds(self) -> None:
        # The input hold's handler takes a lease break for the whole run, even one told after
        # the input was closed, when it finds no hold and changes nothing: the pause must not
        # make that signal fatal. The key typed after it ends the pause only if the run lived.
        terminal, shown = self.start_in_pause()
        os.kill(terminal.process.pid, LEASE_BREAK_SIGNAL)
        terminal.type(b"q")
        self.assertEqual(terminal.exit_code(), 0)
        self.assertEqual(terminal.output[shown:], b"", "printed after the signal")
        self.assert_terminal_as_found(terminal)

    def test_a_fatal_signal_ignored_from_the_start_stays_ignored_during_the_pause(self) -> None:
        # A signal that is not ignored is delivered before the process reads another key: the
        # key press typed after the signals ends the pause only if both stayed ignored.
        terminal, _ = self.start_in_pause(ignored=(signal.SIGUSR1, signal.SIGALRM))
        os.kill(terminal.process.pid, signal.SIGUSR1)
        os.kill(terminal.process.pid, signal.SIGALRM)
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
                command = ["env", f"LD_PRELOAD={ns.tcsetattr_hooks()}",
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
        # The terminal takes Ctrl+C before the key typed after it: the key ends the pause only
        # if Ctrl+C was ignored, as a signal (the controlling terminal) or as a byte read.
        for name, controlling in (("controlling terminal", True),
                                  ("no controlling terminal", False)):
            with self.subTest(case=name):
                terminal, _ = self.start_in_pause(ignored=(signal.SIGINT,),
                                                  controlling=controlling)
                terminal.type(b"\x03")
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
                terminal, shown, output = self.start_in_copy()
                deliver(terminal)
                self.assertEqual(terminal.exit_code(), -sig)
                typed_echo = b"^C" if name.endswith("typed") and terminal.echoes_control_keys() \
                    else b""
                self.assertEqual(terminal.output[shown:], typed_echo, "printed after the event")
                output.read_rest()
                self.assertLess(len(output.received), LARGE_OUTPUT_SIZE, "the copy had finished")
                self.assert_terminal_as_found(terminal)

if __name__ == "__main__":
    sys.exit(ns.run_suite("pty_signals_test", __doc__))
