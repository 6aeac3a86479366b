"""The real Linux binary on a pseudo-terminal, in a private mount namespace.

A suite names the binary on its command line (`run_suite`). Each run has a pseudo-terminal as
its controlling terminal and its standard input, output and error, and runs in a mount
namespace of its own (the caller's command sets up /mnt there), so nothing of the machine's
/mnt is touched.
"""

import contextlib
import fcntl
import os
import resource
import select
import signal
import subprocess
import sys
import termios
import time
import unittest
from pathlib import Path

from cannot_run import cannot_run

LAST_MESSAGE = b"Puede cerrar la ventana"
GUARD_SECONDS = 30  # a guard against a hanging run, not a speed check
# The signals that stand for the console's control events on a terminal.
CONTROL_SIGNALS = (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM)
SMALL_INPUT = b"cabecera\r\n" + b"".join(b"%03d registro\r\n" % n for n in range(1, 6))
JOB_SHELL = Path(__file__).resolve().parent / "job_shell.py"
UNSHARE_MOUNTS = ["unshare", "-m", "--propagation", "private"]

# The binary under test, named on the command line of the suite.
_binary = ""


def binary() -> str:
    return _binary


def preloaded_library(variable: str) -> str:
    """A library of tests/support that tests preload into the binary, as the build names it in
    the environment variable VARIABLE."""
    path = os.environ.get(variable, "")
    assert os.path.isfile(path), f"{variable} names no built library"
    return path


def tcsetattr_hooks() -> str:
    """The library that holds or slows the binary's changes to the terminal's mode
    (tests/support/tcsetattr_hooks.cpp)."""
    return preloaded_library("QUIBREL_TCSETATTR_HOOKS")


def namespace_unavailable() -> str | None:
    """Why a private mount namespace with a tmpfs on /mnt cannot be had here, or None."""
    if os.geteuid() != 0:
        return "a private mount namespace needs root"
    probe = [*UNSHARE_MOUNTS, "sh", "-c", "mount -t tmpfs tmpfs /mnt"]
    try:
        done = subprocess.run(probe, capture_output=True, text=True)
    except OSError as error:
        return f"no private mount namespace: {error}"
    if done.returncode != 0:
        said = done.stderr.strip().splitlines()
        return f"no private mount namespace: {' '.join(probe)} failed ({done.returncode})" + \
            (f": {said[-1]}" if said else "")
    return None


class StateTrail:
    """The states a process was seen in, one run of equal looks at a time ("S x3, R x1")."""

    def __init__(self):
        self.runs: list[list] = []

    def look(self, terminal: "Terminal") -> None:
        if terminal.process is None:
            return
        now = terminal.state()
        if self.runs and self.runs[-1][0] == now:
            self.runs[-1][1] += 1
        else:
            self.runs.append([now, 1])

    def __str__(self) -> str:
        return ", ".join(f"{state} x{looks}" for state, looks in self.runs) or "none"


class Terminal:
    """A pseudo-terminal that is the controlling terminal and the standard input, output and
    error of a run of COMMAND."""

    def __init__(self, command: list[str], ignored: tuple[signal.Signals, ...] = (),
                 typed_before: bytes = b"", guard_seconds: float = GUARD_SECONDS,
                 controlling: bool = True, local_flags_off: int = 0,
                 keys_off: tuple[int, ...] = (), environment: dict[str, str] | None = None,
                 background: bool = False, before_start=None):
        """The control signals start at their default actions, whatever the test was started
        with, and the signals in IGNORED start ignored. TYPED_BEFORE is typed before the run
        starts. Without CONTROLLING the terminal is only the run's standard streams (the run
        has no controlling terminal, as after setsid). LOCAL_FLAGS_OFF are switched off in the
        terminal's local modes before the run, and the control characters KEYS_OFF (indices
        such as termios.VINTR) undefined, as `stty` would. ENVIRONMENT is added to the run's
        environment. With BACKGROUND the run is a job in the background of the terminal, under
        a shell's job control in miniature (tests/support/job_shell.py): `process` is that
        shell, `pid` the run's own process id. BEFORE_START(terminal) runs last before the
        run starts."""
        self.master, self.slave = os.openpty()
        settings = termios.tcgetattr(self.slave)
        settings[3] &= ~local_flags_off
        for key in keys_off:
            settings[6][key] = b"\0"  # _POSIX_VDISABLE
        termios.tcsetattr(self.slave, termios.TCSANOW, settings)
        self.termios_before = termios.tcgetattr(self.slave)
        self.output = b""
        self.ignored = ignored
        self.guard_seconds = guard_seconds
        self.controlling = controlling
        self.process = None
        if typed_before:
            # The line discipline echoes type-ahead before the run starts: what the run shows
            # comes after that echo.
            os.write(self.master, typed_before)
            echo = self.echo_of(typed_before)
            self.wait_until(lambda: self.output.endswith(echo), f"no echo {echo!r} of the keys")
            self.output = b""
        if before_start:
            before_start(self)
        report = os.pipe() if background else None
        if report:
            command = [sys.executable, str(JOB_SHELL), str(report[1]), *command]
        self.process = subprocess.Popen(command, stdin=self.slave, stdout=self.slave,
                                        stderr=self.slave, start_new_session=True,
                                        preexec_fn=self._prepare_child,
                                        pass_fds=report[1:] if report else (),
                                        env={**os.environ, **(environment or {})})
        self.pid = self._job_pid(report) if report else self.process.pid

    def _job_pid(self, report: tuple[int, int]) -> int:
        """The job's process id, as the job shell reports it."""
        os.close(report[1])
        said = b""
        deadline = time.monotonic() + self.guard_seconds
        while (left := deadline - time.monotonic()) > 0 and \
                select.select([report[0]], [], [], left)[0]:
            if not (chunk := os.read(report[0], 64)):
                break
            said += chunk
        os.close(report[0])
        if not said.isdigit():
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"the job shell reported no job: {said!r}")
        return int(said)

    def echo_of(self, keys: bytes) -> bytes:
        """What the terminal, in the mode it was found in, shows for KEYS typed: control keys as
        ^X with ECHOCTL. KEYS holds no line end, signal key or flow-control key."""
        local_modes = self.termios_before[3]
        if not local_modes & termios.ECHO:
            return b""
        assert not set(keys) & set(b"\r\n\x03\x1a\x1c\x11\x13\x7f"), f"not modelled: {keys!r}"
        control = bool(local_modes & termios.ECHOCTL)
        return b"".join(b"^" + bytes([key + 0x40]) if control and key < 0x20 and key != 0x09
                        else bytes([key]) for key in keys)

    def _prepare_child(self) -> None:
        if self.controlling:
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT leaves no core file
        for sig in CONTROL_SIGNALS:
            signal.signal(sig, signal.SIG_DFL)
        for sig in self.ignored:
            signal.signal(sig, signal.SIG_IGN)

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
        self.wait_until(lambda: text in self.output, f"never shown: {text!r}")

    def wait_for_line(self, text: bytes) -> None:
        """Waits until TEXT is shown and the line end that follows it too: what the run wrote
        before its next step has all come through."""
        self.wait_until(lambda: b"\n" in self.output.partition(text)[2],
                        f"never shown with its line end: {text!r}")

    def wait_until(self, shown, failure: str) -> None:
        """Waits until SHOWN() is true. Each look asks SHOWN() once, and the last look is the
        verdict: a condition on a passing state (a process asleep for a moment) is never found
        true and then judged false on a second asking. A wait that gives up at the guard says
        what the run's process did meanwhile: the states it was seen in, in order, each with
        the number of looks that found it, so that a process starved of the processor (R
        throughout) is told apart from one stopped (T), asleep (S) or ended."""
        deadline = time.monotonic() + self.guard_seconds
        states = StateTrail()
        while not (met := shown()) and time.monotonic() < deadline:
            states.look(self)
            self.drain(0.05)
            if self.process is not None and self.process.poll() is not None:
                self.drain(0.1)
                met = shown()
                break
        if met:
            return
        states.look(self)
        ended = "" if self.process is None or self.process.poll() is None \
            else f"; ended with {self.process.returncode}"
        raise AssertionError(f"{failure}; states seen: {states}{ended}; "
                             f"output so far: {self.output!r}")

    def type(self, keys: bytes) -> None:
        os.write(self.master, keys)

    def line_ready(self) -> bool:
        """A whole line typed waits on the terminal for a program in canonical mode to read."""
        return bool(select.select([self.slave], [], [], 0)[0])

    def takes_output(self) -> bool:
        """The terminal would take bytes written to it now."""
        return bool(select.select([], [self.slave], [], 0)[1])

    def exit_code(self) -> int:
        code = self.process.wait(timeout=self.guard_seconds)
        self.drain(0.2)
        return code

    def hang_up(self) -> None:
        """Closes the terminal's master side, as closing a terminal window does."""
        os.close(self.master)
        self.master = -1

    def termios_now(self) -> list:
        return termios.tcgetattr(self.slave)

    def set_termios(self, settings: list) -> None:
        """Sets the terminal's modes from outside, as a shell does for the next job."""
        termios.tcsetattr(self.slave, termios.TCSANOW, settings)

    def state(self) -> str:
        """The run's process state as /proc shows it: R, S, T (stopped) and so on; "gone" once
        its process has been reaped."""
        try:
            stat = Path(f"/proc/{self.pid}/stat").read_text()
        except (FileNotFoundError, ProcessLookupError):
            return "gone"
        return stat.rsplit(")", 1)[1].split()[0]

    def command_name(self) -> str:
        """The name of the program the run's process is executing now."""
        return Path(f"/proc/{self.pid}/comm").read_text().strip()

    def caught_signals(self) -> set[int]:
        """The signals the run's process has handlers for, as /proc shows them."""
        mask = int(self.proc_status("SigCgt"), 16)
        return {number for number in range(1, 65) if mask >> (number - 1) & 1}

    def proc_status(self, field: str) -> str:
        """A field of /proc/PID/status of the run's process."""
        for line in Path(f"/proc/{self.pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return line.split(":", 1)[1].strip()
        raise AssertionError(f"no {field} in /proc/{self.pid}/status")

    def sleeps(self) -> int:
        """How often the run's process has gone to sleep of its own accord so far: the pause
        sleeps once each round of its loop."""
        return int(self.proc_status("voluntary_ctxt_switches"))

    def wait_for_rounds(self, rounds: int) -> None:
        """Waits until the run's process has gone to sleep ROUNDS more times, or has stopped:
        whatever it was to do with the terminal as it stands, the pause has done."""
        start = self.sleeps()
        self.wait_until(lambda: self.state() in ("T", "gone") or self.sleeps() >= start + rounds,
                        f"the pause never went round its loop {rounds} times")

    def bytes_read(self) -> int:
        """How many bytes the run's process has read so far, from files and the terminal."""
        for line in Path(f"/proc/{self.pid}/io").read_text().splitlines():
            if line.startswith("rchar:"):
                return int(line.split()[1])
        raise AssertionError(f"no rchar in /proc/{self.pid}/io")

    def type_and_wait_until_read(self, keys: bytes) -> None:
        """Types KEYS and waits until the run has read them, or has ended."""
        start = self.bytes_read()
        self.type(keys)
        self.wait_until(lambda: self.state() in ("Z", "gone") or
                        self.bytes_read() >= start + len(keys), f"{keys!r} never read")

    def in_key_mode(self) -> bool:
        """The terminal in the pause's key mode: neither line editing nor echo."""
        return not self.termios_now()[3] & (termios.ICANON | termios.ECHO)

    def wait_for_key_mode(self) -> None:
        """Waits until the pause has the terminal in key mode: from then on its control handler
        and its terminal signals are in place, and a key typed is a key of the pause's."""
        self.wait_until(self.in_key_mode, "the terminal never went into key mode")

    def wait_for_state(self, *states: str) -> str:
        """Waits until the run's process is in one of STATES (as `state` gives them, such as
        "S" or "T") and returns the state seen."""
        seen = ""

        def in_state() -> bool:
            nonlocal seen
            seen = self.state()
            return seen in states

        self.wait_until(in_state, f"never in state {' or '.join(states)}")
        return seen

    def echoes_control_keys(self) -> bool:
        flags = self.termios_before[3]
        return bool(flags & termios.ECHO) and bool(flags & termios.ECHOCTL)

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
            if self.pid != self.process.pid:  # the job, unless its shell has just reaped it
                with contextlib.suppress(ProcessLookupError):
                    os.kill(self.pid, signal.SIGKILL)
            self.process.kill()
            self.process.wait()
        if self.master >= 0:
            os.close(self.master)
        os.close(self.slave)


def run_suite(name: str, usage: str, unavailable=lambda: None) -> int:
    """Runs the calling script's tests on the binary its command line names. Where a private
    mount namespace, or what UNAVAILABLE checks (it returns the reason), cannot be had here,
    the suite cannot run: `cannot_run` decides between skipped and failed."""
    global _binary
    if len(sys.argv) != 2:
        print(usage, file=sys.stderr)
        return 2
    _binary = os.path.abspath(sys.argv.pop())
    if reason := namespace_unavailable() or unavailable():
        return cannot_run(name, reason)
    result = unittest.main(module="__main__", exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1
