#!/usr/bin/env python3
"""The end of the real Linux binary seen through its system calls: which files are closed, in
what order, whether the control handler was installed, and the exit status.

  strace_close_test.py BINARY

Each run is traced with strace (opens, closes, signal actions and the final exit_group) in a
private mount namespace. Where the namespace or tracing cannot be had, the suite cannot run
(tests/support/cannot_run.py: skipped, or failed under continuous integration).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
import namespace_run as ns  # noqa: E402

# Every call that gives out or takes back a descriptor, so that reuse of a number is seen: a
# sanitizer build opens files with open and probes memory through pipes.
TRACED = "trace=open,openat,pipe,pipe2,dup,dup2,dup3,fcntl,close,rt_sigaction,exit_group"
OPENS = ("open", "openat", "dup", "dup2", "dup3")
# fcntl gives out a descriptor with F_DUPFD and F_DUPFD_CLOEXEC.
DUPLICATE = re.compile(r"^(\d+), F_DUPFD(?:_CLOEXEC)?\b")
# The signals that stand for the console's control events.
CONTROL_SIGNALS = ("SIGINT", "SIGQUIT", "SIGHUP", "SIGTERM")
CALL = re.compile(r"^\d+ +(\w+)\((.*)\) += (-?\w+|\?)")


def tracing_unavailable() -> str | None:
    """Why strace cannot trace a run here, or None."""
    if shutil.which("strace") is None:
        return "strace is not installed"
    probe = ["strace", "-f", "-qq", "-o", "/dev/null", "true"]
    done = subprocess.run(probe, capture_output=True, text=True)
    if done.returncode != 0:
        return f"strace cannot trace here: {done.stderr.strip()[-200:]}"
    return None


def untraceable_checks_off() -> dict:
    """The environment of a traced run: a sanitizer build's leak check cannot run under a
    tracer, so it is switched off there (the untraced runs keep it)."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=f"{options}:detect_leaks=0".lstrip(":"))


class Trace:
    """The traced calls of one run, in order: (name, arguments, result) each."""

    def __init__(self, text: str):
        self.calls = [m.groups() for line in text.splitlines() if (m := CALL.match(line))]

    def opened(self, file_name: str) -> tuple[int, int | None]:
        """Where FILE_NAME was opened, and its descriptor (None when the open failed). A file is
        first found without being opened (O_PATH) and then opened through that descriptor,
        /proc/self/fd/N; a missing output is created by its name. A look that finds nothing,
        and nothing after it, is the failed open."""
        failed_look = -1
        for i, (call, arguments, result) in enumerate(self.calls):
            if call not in OPENS or f'/{file_name}"' not in arguments:
                continue
            if "O_PATH" not in arguments:
                return i, int(result) if int(result) >= 0 else None
            if int(result) >= 0:
                return self.opened_through(i, int(result))
            failed_look = i
        return failed_look, None

    def opened_through(self, found_at: int, found: int) -> tuple[int, int | None]:
        """The open through /proc/self/fd/FOUND that follows the look at FOUND_AT."""
        for i in range(found_at + 1, len(self.calls)):
            call, arguments, result = self.calls[i]
            if call in OPENS and f'"/proc/self/fd/{found}"' in arguments:
                return i, int(result) if int(result) >= 0 else None
        return -1, None

    def given_out(self, i: int) -> list[int]:
        """The descriptors that call I gave out."""
        call, arguments, result = self.calls[i]
        if call in OPENS:
            return [int(result)] if int(result) >= 0 else []
        if call in ("pipe", "pipe2") and result == "0":
            return [int(fd) for fd in re.findall(r"\d+", arguments.split("]")[0])]
        if call == "fcntl" and DUPLICATE.match(arguments) and int(result) >= 0:
            return [int(result)]
        return []

    def duplicated(self, fd: int, after: int) -> tuple[int, int | None]:
        """Where FD was first duplicated after call AFTER, and the duplicate."""
        for i in range(after + 1, len(self.calls)):
            call, arguments, _ = self.calls[i]
            if call in ("dup", "fcntl") and re.match(rf"^{fd}\b", arguments) and self.given_out(i):
                return i, self.given_out(i)[0]
        return -1, None

    def closes_after(self, opened_at: int, fd: int) -> list[int]:
        """The closes of FD from its open at OPENED_AT until the number is given out again."""
        closes = []
        for i in range(opened_at + 1, len(self.calls)):
            call, arguments, _ = self.calls[i]
            if fd in self.given_out(i):
                break
            if call == "close" and arguments == str(fd):
                closes.append(i)
        return closes

    def exit_status(self) -> str:
        self.assert_true(self.calls and self.calls[-1][0] == "exit_group", "no exit_group")
        return self.calls[-1][1]

    def control_handler_changes(self) -> list[tuple[int, bool]]:
        """(position, installed) for every signal action set on a control signal."""
        changes = []
        for i, (call, arguments, _) in enumerate(self.calls):
            signal_name, _, action = arguments.partition(", ")
            if call == "rt_sigaction" and signal_name in CONTROL_SIGNALS \
                    and action.startswith("{sa_handler="):  # a new action, not a query
                handler = action.split(",")[0].removeprefix("{sa_handler=")
                changes.append((i, handler not in ("SIG_DFL", "SIG_IGN")))
        return changes

    def bad_closes(self) -> list[str]:
        """Every close of a descriptor not open at that moment, or that failed."""
        open_fds = {0, 1, 2}
        bad = []
        for i, (call, arguments, result) in enumerate(self.calls):
            open_fds.update(self.given_out(i))
            if call == "close":
                fd = int(arguments)
                if fd not in open_fds or result != "0":
                    bad.append(f"close({fd}) = {result}")
                open_fds.discard(fd)
        return bad

    @staticmethod
    def assert_true(condition: bool, message: str) -> None:
        if not condition:
            raise AssertionError(message)


class ClosingAtTheEnd(unittest.TestCase):
    def traced_run(self, setup: str = "", with_input: bool = True) -> Trace:
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        folder = Path(scratch.name)
        if with_input:
            (folder / ns.INPUT_NAME).write_bytes(ns.SMALL_INPUT)
        trace_file = folder.parent / f"{folder.name}.trace"
        self.addCleanup(trace_file.unlink, True)
        command = ["strace", "-f", "-qq", "-o", str(trace_file), "-e", TRACED, ns.binary()]
        subprocess.run(ns.in_namespace(folder, command, setup), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=ns.GUARD_SECONDS, env=untraceable_checks_off(),
                       preexec_fn=ns.default_control_signals)
        return Trace(trace_file.read_text())

    def test_a_failed_open_closes_what_was_opened_before_the_exit(self) -> None:
        cases = (("no input file", "", False, False),
                 ("output is a folder", f"mkdir {ns.OUTPUT_NAME}", True, True),
                 ("output folder is read-only", "mount -o remount,ro,bind .", True, True))
        for name, setup, with_input, input_opens in cases:
            with self.subTest(case=name):
                trace = self.traced_run(setup, with_input)
                self.assertEqual(trace.exit_status(), "-1")
                opened_at, input_fd = trace.opened(ns.INPUT_NAME)
                self.assertGreaterEqual(opened_at, 0, "the input was never opened")
                self.assertEqual(input_fd is not None, input_opens)
                if input_fd is not None:
                    output_at, output_fd = trace.opened(ns.OUTPUT_NAME)
                    self.assertIsNone(output_fd, "the output opened")
                    closes = trace.closes_after(opened_at, input_fd)
                    self.assertEqual(len(closes), 1, "the input was not closed exactly once")
                    self.assertGreater(closes[0], output_at)
                self.assertEqual(trace.bad_closes(), [])
                self.assertEqual(trace.control_handler_changes(), [],
                                 "a run that never paused touched the control handler")

    def test_a_complete_run_closes_each_file_once_and_removes_the_handler(self) -> None:
        trace = self.traced_run()
        self.assertEqual(trace.exit_status(), "0")
        input_at, input_fd = trace.opened(ns.INPUT_NAME)
        output_at, output_fd = trace.opened(ns.OUTPUT_NAME)
        self.assertIsNotNone(input_fd)
        self.assertIsNotNone(output_fd)
        # The descriptor opened is the output's hold; the stream writes through a duplicate,
        # closed first, and the hold keeps the lock past it and goes last.
        stream_at, stream_fd = trace.duplicated(output_fd, output_at)
        self.assertIsNotNone(stream_fd, "the output was never duplicated")
        input_closes = trace.closes_after(input_at, input_fd)
        output_closes = trace.closes_after(stream_at, stream_fd)
        held_closes = trace.closes_after(output_at, output_fd)
        self.assertEqual((len(input_closes), len(output_closes), len(held_closes)), (1, 1, 1))
        self.assertLess(input_closes[0], output_closes[0], "the output closed before the input")
        self.assertLess(output_closes[0], held_closes[0], "the hold closed before the stream")
        self.assertEqual(trace.bad_closes(), [])
        changes = trace.control_handler_changes()
        installed = [i for i, on in changes if on]
        removed = [i for i, on in changes if not on]
        self.assertEqual(len(installed), len(CONTROL_SIGNALS), "handler not installed")
        self.assertEqual(len(removed), len(CONTROL_SIGNALS), "handler not removed at the end")
        self.assertLess(max(installed), min(removed))
        self.assertGreater(min(installed), output_closes[0], "installed before the pause")


if __name__ == "__main__":
    sys.exit(ns.run_suite("strace_close_test", __doc__, tracing_unavailable))
