#!/usr/bin/env python3
"""The real Linux binary under an address-space limit (RLIMIT_AS) just large enough to start:
memory runs out at one point of the run or another, and whatever point that is, the run ends
with 0 or -1, never in an abort, and an existing Mod347_ok.txt is either replaced by the whole
copy (exit 0), or left as it was, or removed; never emptied without a copy, never cut short.
And memory made to run out, by a preloaded malloc, at the one allocation of the copy itself,
and at each allocation of a run in turn, with and without a terminal.

  memory_limit_test.py BINARY

The limits are swept in steps of 1 KiB from just below the smallest one at which a run
completes, so that the run meets the end of its memory at every allocation it makes. Runs in
a private mount namespace; where that cannot be made, it cannot run
(tests/support/cannot_run.py). A sanitizer's build reserves far more address space than any
such limit and has no such suite.
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
import namespace_run as ns  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import model  # noqa: E402

OLD = b"OLD\r\n"
# The inputs swept: a few short lines, and lines of which one after the first is cut by the end
# of an 8192-byte read, so that its kept bytes are copied into memory of their own.
CUT_LINE = b"L" * 400  # starts 102 bytes before the end of the first read
INPUTS = {
    "small": ns.SMALL_INPUT,
    "later line cut by a read": (b"cabecera\r\n" +
                                 b"".join(b"%03d" % n + b"r" * 96 + b"\r\n" for n in range(80)) +
                                 CUT_LINE + b"\r\nfin\r\n"),
}
# Prints, for each limit in KiB from $2 to $3 in steps of $4, the run's exit code and what
# Mod347_ok.txt became: "fixed" (the whole copy), "old", "absent" or "other". With $5 set,
# stops after the first complete run. A run that hangs is killed after $6 seconds (exit 137):
# the guard is on each run, so that a sweep of a thousand runs on a busy machine never trips it.
SWEEP = r'''
Q=$1; k=$2
while [ "$k" -le "$3" ]; do
  printf 'OLD\r\n' > Mod347_ok.txt
  timeout -s KILL "$6" prlimit --as=$((k * 1024)) "$Q" </dev/null >/dev/null 2>&1; code=$?
  if [ ! -e Mod347_ok.txt ]; then state=absent
  elif cmp -s Mod347_ok.txt old; then state=old
  elif cmp -s Mod347_ok.txt fixed; then state=fixed
  else state=other; fi
  echo "$k $code $state"
  [ -n "$5" ] && [ "$code" = 0 ] && break
  k=$((k + $4))
done
'''


class MemoryLimit(unittest.TestCase):
    def sweep(self, folder: Path, low: int, high: int, step: int, first_success: bool = False):
        command = ["sh", "-c", SWEEP, "sh", ns.binary(), str(low), str(high), str(step),
                   "stop" if first_success else "", str(ns.GUARD_SECONDS)]
        done = subprocess.run(ns.in_namespace(folder, command), capture_output=True,
                              preexec_fn=ns.default_control_signals)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return [(int(k), int(code), state) for k, code, state in
                (line.split() for line in done.stdout.decode().splitlines())]

    def test_an_existing_output_is_replaced_whole_kept_or_removed(self) -> None:
        for name, input_bytes in INPUTS.items():
            with self.subTest(input=name), tempfile.TemporaryDirectory() as scratch:
                self.check_sweep(Path(scratch), input_bytes)

    def check_sweep(self, folder: Path, input_bytes: bytes) -> None:
        (folder / ns.INPUT_NAME).write_bytes(input_bytes)
        (folder / "old").write_bytes(OLD)
        (folder / "fixed").write_bytes(model.fixed_file(input_bytes)[0])
        coarse = self.sweep(folder, 1024, 65536, 64, first_success=True)
        self.assertEqual(coarse[-1][1], 0, "no run completed under 64 MiB")
        smallest = coarse[-1][0]
        runs = self.sweep(folder, smallest - 64, smallest + 1024, 1)
        for limit, code, state in runs:
            with self.subTest(limit_kib=limit):
                # A lack of memory is a failure like any other: exit -1, never an abort.
                self.assertIn(code, (0, 255))
                self.assertIn(state, ("fixed", "old", "absent"))
                self.assertEqual(code == 0, state == "fixed")
        # The sweep reached the output's open under the limit: that run failed with the file
        # left as it was, not emptied.
        self.assertIn((255, "old"), {(code, state) for _, code, state in runs},
                      "no run met the end of its memory at the output's open")


class MemoryRunsOutAtAKeptLine(unittest.TestCase):
    """Memory that runs out at the kept bytes of a later line that a read cuts, in a process
    that lacks the C++ library's reserve for throwing exceptions (taken before start-up, it is
    missing when memory is short from the start): the lack of memory is still a read failure
    that the run reports, and the copy is removed; never an abort, never a copy cut short.
    The allocations are made to fail by a preloaded malloc (tests/support/exhaustion_hooks.cpp):
    no address-space limit makes memory run out at that point."""

    def test_the_run_reports_a_read_error_and_removes_the_copy(self) -> None:
        hooks = ns.preloaded_library("QUIBREL_EXHAUSTION_HOOKS")
        input_bytes = INPUTS["later line cut by a read"]
        # The first allocation for kept bytes holds what the first read has of the cut line.
        kept = 8192 - input_bytes.index(CUT_LINE) + 1
        with tempfile.TemporaryDirectory() as scratch:
            folder = Path(scratch)
            (folder / ns.INPUT_NAME).write_bytes(input_bytes)
            (folder / ns.OUTPUT_NAME).write_bytes(OLD)
            command = ["env", f"LD_PRELOAD={hooks}", "QUIBREL_NO_LARGE_BLOCKS=1",
                       f"QUIBREL_EXHAUST_AT={kept}", ns.binary()]
            done = subprocess.run(ns.in_namespace(folder, command), stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=ns.GUARD_SECONDS,
                                  preexec_fn=ns.default_control_signals)
            self.assertEqual(done.returncode, 255, done.stderr.decode(errors="replace"))
            self.assertEqual(done.stdout, model.console_read_error())
            self.assertFalse((folder / ns.OUTPUT_NAME).exists(), "the copy was not removed")


class EachAllocationFailsInTurn(unittest.TestCase):
    """Each allocation of a run made to fail in turn, by a preloaded malloc
    (tests/support/exhaustion_hooks.cpp), from the process's first, made before start-up, to
    its last: whichever it is, the run ends with 0 or -1, never by a signal (an abort), and an
    existing Mod347_ok.txt is replaced by the whole copy, left as it was, or removed. With
    standard input from /dev/null and on a terminal, whose pause makes allocations of its own;
    there each run has its key typed before it starts, and a run that never reaches its pause
    ends without reading it."""

    def run_failing(self, folder: Path, index: int, on_terminal: bool) -> tuple[int, str]:
        """Runs the binary with its INDEXth allocation failing (0: none) and returns its exit
        code (minus the signal that ended it) and what Mod347_ok.txt became."""
        (folder / ns.OUTPUT_NAME).write_bytes(OLD)
        command = ns.in_namespace(folder, [
            "env", f"LD_PRELOAD={ns.preloaded_library('QUIBREL_EXHAUSTION_HOOKS')}",
            f"QUIBREL_FAIL_ALLOCATION={index}", f"QUIBREL_ALLOCATION_COUNT={folder / 'count'}",
            ns.binary()])
        if on_terminal:
            terminal = ns.Terminal(command, typed_before=b"q")
            try:
                code = terminal.exit_code()
            finally:
                terminal.close()
        else:
            code = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=ns.GUARD_SECONDS,
                                  preexec_fn=ns.default_control_signals).returncode
        return code, output_state(folder)

    def test_no_failed_allocation_ends_the_run_by_a_signal(self) -> None:
        for on_terminal in (False, True):
            with self.subTest(terminal=on_terminal), tempfile.TemporaryDirectory() as scratch:
                folder = Path(scratch)
                (folder / ns.INPUT_NAME).write_bytes(ns.SMALL_INPUT)
                self.assertEqual(self.run_failing(folder, 0, on_terminal), (0, "fixed"))
                allocations = int((folder / "count").read_text())
                self.assertGreater(allocations, 0, "the preloaded malloc counted nothing")
                for index in range(1, allocations + 1):
                    with self.subTest(allocation=index):
                        code, state = self.run_failing(folder, index, on_terminal)
                        self.assertIn(code, (0, 255))
                        self.assertIn(state, ("fixed", "old", "absent"))
                        if code == 0:
                            self.assertEqual(state, "fixed")


def output_state(folder: Path) -> str:
    """What Mod347_ok.txt is after a run over ns.SMALL_INPUT that found OLD there: "fixed"
    (the whole copy), "old", "absent" or "other"."""
    output = folder / ns.OUTPUT_NAME
    if not output.exists():
        return "absent"
    found = output.read_bytes()
    if found == OLD:
        return "old"
    return "fixed" if found == model.fixed_file(ns.SMALL_INPUT)[0] else "other"

if __name__ == "__main__":
    sys.exit(ns.run_suite("memory_limit_test", __doc__))
