"""Runs of the real Linux binary where it finds its files: a private mount namespace in which
/mnt is an empty tmpfs and /mnt/c/VALTORIN/Mdb is a scratch folder of the test's, bound there.
The input and output files are then plain files of that folder, visible to the test, and
nothing of the machine's /mnt is touched.
"""

import fcntl
import os
import resource
import select
import signal
import subprocess
import termios
import sys
import time
import unittest
from pathlib import Path

SKIPPED = 77
INPUT_NAME = "Mod347.txt"
OUTPUT_NAME = "Mod347_ok.txt"
LOADED_MESSAGE = b"Archivo cargado: "
LAST_MESSAGE = b"Puede cerrar la ventana"
GUARD_SECONDS = 30  # a guard against a hanging run, not a speed check
# The signals that stand for the console's control events on a terminal.
CONTROL_SIGNALS = (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM)

SMALL_INPUT = b"cabecera\r\n" + b"".join(b"%03d registro\r\n" % n for n in range(1, 6))

_SCRIPT = ('mount -t tmpfs tmpfs /mnt && mkdir -p /mnt/c/VALTORIN/Mdb && '
           'mount --bind "$1" /mnt/c/VALTORIN/Mdb && cd /mnt/c/VALTORIN/Mdb && {setup}'
           'shift && exec "$@"')


def namespace_permitted() -> bool:
    probe = ["unshare", "-m", "--propagation", "private", "true"]
    try:
        return os.geteuid() == 0 and subprocess.run(probe, capture_output=True).returncode == 0
    except OSError:
        return False


def default_control_signals() -> None:
    """For a child: the control signals at their default actions, however the test started."""
    for sig in CONTROL_SIGNALS:
        signal.signal(sig, signal.SIG_DFL)


def in_namespace(folder: Path, command: list[str], setup: str = "") -> list[str]:
    """COMMAND run in the namespace, after the shell commands SETUP have run in the bound
    folder. The command replaces the shell: its process id is the one that starts."""
    script = _SCRIPT.format(setup=f"{setup} && " if setup else "")
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
            str(folder), *command]


def open_file_position(pid: int, name: str) -> int | None:
    """The file position of the process's open file called NAME, or None while none is open."""
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            if os.readlink(f"/proc/{pid}/fd/{fd}").endswith("/" + name):
                for line in Path(f"/proc/{pid}/fdinfo/{fd}").read_text().splitlines():
                    if line.startswith("pos:"):
                        return int(line.split()[1])
    except OSError:
        pass
    return None


class Terminal:
    """A pseudo-terminal that is the controlling terminal and the standard input, output and
    error of a run of COMMAND (which should come from `in_namespace`)."""

    def __init__(self, command: list[str], ignored: tuple[signal.Signals, ...] = ()):
        """The control signals start at their default actions, whatever the test was started
        with, except those in IGNORED, which the run starts ignoring."""
        self.master, self.slave = os.openpty()
        self.termios_before = termios.tcgetattr(self.slave)
        self.output = b""
        self.ignored = ignored
        self.process = subprocess.Popen(command, stdin=self.slave, stdout=self.slave,
                                        stderr=self.slave, start_new_session=True,
                                        preexec_fn=self._prepare_child)

    def _prepare_child(self) -> None:
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        for sig in CONTROL_SIGNALS:
            signal.signal(sig, signal.SIG_IGN if sig in self.ignored else signal.SIG_DFL)

    def drain(self, seconds: float) -> bytes:
        deadline = time.monotonic() + seconds
        while self.master >= 0 and (left := deadline - time.monotonic()) > 0:
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                break
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # EIO once the last holder of the terminal's other side is gone
                break
            if not chunk:
                break
            self.output += chunk
        return self.output

    def wait_for(self, text: bytes) -> None:
        deadline = time.monotonic() + GUARD_SECONDS
        while text not in self.output and time.monotonic() < deadline:
            self.drain(0.05)
            if self.process.poll() is not None:
                self.drain(0.1)
                break
        assert text in self.output, f"never shown: {text!r}; output so far: {self.output!r}"

    def type(self, keys: bytes) -> None:
        os.write(self.master, keys)

    def exit_code(self) -> int:
        code = self.process.wait(timeout=GUARD_SECONDS)
        self.drain(0.2)
        return code

    def hang_up(self) -> None:
        """Closes the terminal's master side, as closing a terminal window does."""
        os.close(self.master)
        self.master = -1

    def termios_now(self) -> list:
        return termios.tcgetattr(self.slave)

    def echoes_control_keys(self) -> bool:
        flags = self.termios_before[3]
        return bool(flags & termios.ECHO) and bool(flags & termios.ECHOCTL)

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.master >= 0:
            os.close(self.master)
        os.close(self.slave)


# The binary under test, named on the command line of the test script.
BINARY = ""


def run_suite(name: str, usage: str, permitted=lambda: True) -> int:
    """Runs the calling script's tests on the binary its command line names: 77 (skipped)
    where a private mount namespace, or what `permitted` checks, is not available here."""
    global BINARY
    if len(sys.argv) != 2:
        print(usage, file=sys.stderr)
        return 2
    BINARY = os.path.abspath(sys.argv.pop())
    if not namespace_permitted() or not permitted():
        print(f"{name}: what these tests need is not permitted here; skipped")
        return SKIPPED
    result = unittest.main(module="__main__", exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1
