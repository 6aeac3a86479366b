#!/usr/bin/env python3
"""The end-of-run pause of the real Linux binary on a pseudo-terminal.

  pty_pause_test.py BINARY

Every run happens in a private mount namespace with a fresh tmpfs on /mnt, so the input sits at
/mnt/c/VALTORIN/Mdb/Mod347.txt and nothing of the machine is touched. The pseudo-terminal is
the run's controlling terminal and its standard input, output and error. Exits 77 (skipped)
when a private mount namespace is not permitted.
"""

import fcntl
import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from pathlib import Path

SKIPPED = 77
LAST_MESSAGE = b"Puede cerrar la ventana"
GUARD_SECONDS = 20  # a guard against a hanging run, not a speed check

BINARY = ""
INPUT = b"cabecera\r\n" + b"".join(b"%03d registro\r\n" % n for n in range(1, 6))

SETUP = ('mount -t tmpfs tmpfs /mnt && mkdir -p /mnt/c/VALTORIN/Mdb && '
         'cp "$1" /mnt/c/VALTORIN/Mdb/Mod347.txt && exec "$2"')


def namespace_permitted() -> bool:
    probe = ["unshare", "-m", "--propagation", "private", "true"]
    try:
        return subprocess.run(probe, capture_output=True).returncode == 0
    except OSError:
        return False


class Terminal:
    """A pseudo-terminal with quibrel running on it."""

    def __init__(self, input_file: Path, typed_before: bytes = b""):
        self.master, self.slave = os.openpty()
        self.termios_before = termios.tcgetattr(self.slave)
        self.output = b""
        if typed_before:
            os.write(self.master, typed_before)
            self.drain(0.2)  # the line discipline echoes type-ahead at once, before the run
            self.output = b""
        self.process = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c", SETUP, "sh",
             str(input_file), BINARY],
            stdin=self.slave, stdout=self.slave, stderr=self.slave,
            start_new_session=True, preexec_fn=self._take_terminal)

    @staticmethod
    def _take_terminal() -> None:
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT leaves no core file

    def drain(self, seconds: float) -> bytes:
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                break
            self.output += os.read(self.master, 4096)
        return self.output

    def wait_for_pause(self) -> None:
        deadline = time.monotonic() + GUARD_SECONDS
        while LAST_MESSAGE not in self.output and time.monotonic() < deadline:
            self.drain(0.1)
            if self.process.poll() is not None:
                break
        self.drain(0.1)
        assert LAST_MESSAGE in self.output, f"no pause; output so far: {self.output!r}"

    def type(self, keys: bytes) -> None:
        os.write(self.master, keys)

    def exit_code(self) -> int:
        code = self.process.wait(timeout=GUARD_SECONDS)
        self.drain(0.2)
        return code

    def unread_input(self) -> bytes:
        """What a program reading the terminal next would get."""
        raw = termios.tcgetattr(self.slave)
        raw[3] &= ~termios.ICANON
        raw[6][termios.VMIN] = 0
        raw[6][termios.VTIME] = 0
        termios.tcsetattr(self.slave, termios.TCSANOW, raw)
        ready, _, _ = select.select([self.slave], [], [], 0.2)
        return os.read(self.slave, 4096) if ready else b""

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)


class PauseOnATerminal(unittest.TestCase):
    def setUp(self) -> None:
        self.scratch = tempfile.TemporaryDirectory()
        self.input = Path(self.scratch.name) / "Mod347.txt"
        self.input.write_bytes(INPUT)

    def tearDown(self) -> None:
        self.scratch.cleanup()

    def start(self, typed_before: bytes = b"") -> Terminal:
        terminal = Terminal(self.input, typed_before)
        self.addCleanup(terminal.close)
        return terminal

    def assert_terminal_as_found(self, terminal: Terminal) -> None:
        self.assertEqual(termios.tcgetattr(terminal.slave), terminal.termios_before)

    def test_a_key_ends_the_pause_after_it_waited(self) -> None:
        keys = {"letter": b"q", "Enter": b"\r", "Up": b"\x1b[A", "F5": b"\x1b[15~",
                "Esc alone": b"\x1b", "Ctrl+Z": b"\x1a"}
        for name, key in keys.items():
            with self.subTest(key=name):
                terminal = self.start()
                terminal.wait_for_pause()
                time.sleep(1)
                self.assertIsNone(terminal.process.poll(), "the pause did not wait")
                terminal.type(key)
                self.assertEqual(terminal.exit_code(), 0)
                after_pause = terminal.output.split(LAST_MESSAGE, 1)[1]
                self.assertEqual(after_pause, b"\r\r\n", "the key was echoed")
                self.assert_terminal_as_found(terminal)
                self.assertEqual(terminal.unread_input(), b"")

    def test_keys_typed_before_the_pause_end_it_and_are_used_up(self) -> None:
        terminal = self.start(typed_before=b"#%\x1b[B")
        self.assertEqual(terminal.exit_code(), 0)
        self.assertIn(LAST_MESSAGE, terminal.output)
        self.assertNotIn(b"#%", terminal.output)
        self.assert_terminal_as_found(terminal)
        self.assertEqual(terminal.unread_input(), b"", "type-ahead reached the next program")

    def test_a_signal_that_ends_the_run_leaves_the_terminal_as_found(self) -> None:
        for name, key, sig in (("Ctrl+C", b"\x03", signal.SIGINT),
                               ("Ctrl+\\", b"\x1c", signal.SIGQUIT)):
            with self.subTest(key=name):
                terminal = self.start()
                terminal.wait_for_pause()
                terminal.type(key)
                self.assertEqual(terminal.exit_code(), -sig)
                self.assert_terminal_as_found(terminal)


def main() -> int:
    global BINARY
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    BINARY = os.path.abspath(sys.argv.pop())
    if os.geteuid() != 0 or not namespace_permitted():
        print("pty_pause_test: a private mount namespace is not permitted here; skipped")
        return SKIPPED
    result = unittest.main(exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
