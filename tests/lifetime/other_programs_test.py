#!/usr/bin/env python3
"""The real Linux binary while other programs have its files open: the accounting application
still writing the export, a second run of quibrel on the same files, a viewer reading both,
a program that renames its own file over the output. A run never copies an export that is
still being written; the output is the run's own from its open to the end of its close or its
discard, and a copy is trusted, or removed, only while the output path still names it; a
program that only reads the files stops nothing, and one that holds a lease on them (a file
server) is waited for until it gives it up.

  other_programs_test.py BINARY

Every run is in a private mount namespace (tests/lifetime/namespace_run.py). Where that
namespace, or gdb, cannot be had here, the suite cannot run (tests/support/cannot_run.py).
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
import namespace_run as ns  # noqa: E402
from held_run import HeldRun  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import model  # noqa: E402

RECORD = b"2347" + b"r" * 295 + b"\r\n"
EXPORT = b"1347cabecera\r\n" + RECORD * 1000
HALF_RECORD = RECORD[:150]
OLD_COPY = b"copia anterior\r\n"
OTHER_FILE = b"archivo de otro programa\r\n"
# A file-size limit far below the copy of EXPORT: the run's write fails part way.
SIZE_LIMIT = 100_000


def limit_file_size() -> None:
    """For a child: the control signals at their defaults and writes limited to SIZE_LIMIT
    bytes. Only the soft limit: a shell below may lift it again for a run of its own."""
    ns.default_control_signals()
    hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
    resource.setrlimit(resource.RLIMIT_FSIZE, (SIZE_LIMIT, hard))


# A file server's lease on the file ARGV[1], a read or a write lease (ARGV[2]): taken, told on
# standard output, and given up as soon as the system tells of another program's open (SIGIO).
LEASE_HOLDER = """
import fcntl, os, signal, sys
F_SETLEASE = 1024
fd = os.open(sys.argv[1], os.O_RDONLY)
def give_up(signum, frame):
    fcntl.fcntl(fd, F_SETLEASE, fcntl.F_UNLCK)
    print("given up", flush=True)
    os._exit(0)
signal.signal(signal.SIGIO, give_up)
fcntl.fcntl(fd, F_SETLEASE, fcntl.F_WRLCK if sys.argv[2] == "write" else fcntl.F_RDLCK)
print("held", flush=True)
while True:
    signal.pause()
"""


class OtherPrograms(unittest.TestCase):
    def setUp(self) -> None:
        scratch = ns.local_scratch_folder()
        self.addCleanup(scratch.cleanup)
        self.folder = Path(scratch.name)
        self.input = self.folder / ns.INPUT_NAME
        self.output = self.folder / ns.OUTPUT_NAME

    def run_once(self) -> tuple[int, bytes]:
        done = subprocess.run(ns.in_namespace(self.folder, [ns.binary()]),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              preexec_fn=ns.default_control_signals, timeout=ns.GUARD_SECONDS)
        return done.returncode, done.stdout

    def assert_complete(self, result: tuple[int, bytes], data: bytes) -> None:
        fixed, count = model.fixed_file(data)
        self.assertEqual(result, (0, model.console_success(count)))
        self.assertEqual(self.output.read_bytes(), fixed)

    def test_an_export_still_being_written_is_not_copied(self) -> None:
        self.output.write_bytes(OLD_COPY)
        # The accounting application: a process with the export open for writing, which has
        # written 1000 records and half of the next.
        with open(self.input, "wb") as export:
            writer = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=export)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.kill)
        self.addCleanup(writer.stdin.close)
        writer.stdin.write(EXPORT + HALF_RECORD)
        writer.stdin.flush()
        while self.input.stat().st_size < len(EXPORT + HALF_RECORD):
            time.sleep(0.01)
        self.assertEqual(self.run_once(), (255, model.console_open_error(model.INPUT_PATH)))
        self.assertEqual(self.output.read_bytes(), OLD_COPY, "the old copy was touched")
        # Once the application has written the rest and closed the file, the run copies it.
        writer.stdin.write(RECORD[150:])
        writer.stdin.close()
        self.assertEqual(writer.wait(timeout=ns.GUARD_SECONDS), 0)
        self.assert_complete(self.run_once(), EXPORT + RECORD)

    def test_a_second_run_leaves_the_output_of_the_first_alone(self) -> None:
        self.input.write_bytes(EXPORT)
        self.output.write_bytes(OLD_COPY)
        first = HeldRun(ns.in_namespace(self.folder, [ns.binary()]),
                        len(model.console_opening()), ns.GUARD_SECONDS,
                        preexec_fn=ns.default_control_signals)
        self.addCleanup(first.close)
        self.assertEqual(self.output.read_bytes(), b"", "the first run did not empty its output")
        self.assertEqual(self.run_once(), (255, model.console_open_error(model.OUTPUT_PATH)))
        self.assertEqual(self.output.read_bytes(), b"", "the second run wrote the first's output")
        code, console = first.finish()
        self.assert_complete((code, console), EXPORT)

    def test_a_file_renamed_over_the_output_is_neither_trusted_nor_removed(self) -> None:
        """Another program renames its own file over Mod347_ok.txt once the run has opened it:
        the run's copy no longer stands at the path. A run that then completes reports a write
        error instead of "listo"; one that then fails (its writes beyond a file-size limit)
        leaves the other program's file where it is. Either way that file stays as it was."""
        for name, preexec in (("the run then completes", ns.default_control_signals),
                              ("the run then fails", limit_file_size)):
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                folder = Path(scratch)
                (folder / ns.INPUT_NAME).write_bytes(EXPORT)
                (folder / ns.OUTPUT_NAME).write_bytes(OLD_COPY)
                run = HeldRun(ns.in_namespace(folder, [ns.binary()]),
                              len(model.console_opening()), ns.GUARD_SECONDS,
                              preexec_fn=preexec)
                self.addCleanup(run.close)
                other = folder / "other.tmp"
                other.write_bytes(OTHER_FILE)
                other.rename(folder / ns.OUTPUT_NAME)
                result = run.finish()
                self.assertTrue((folder / ns.OUTPUT_NAME).exists(),
                                "the other program's file was removed")
                self.assertEqual((folder / ns.OUTPUT_NAME).read_bytes(), OTHER_FILE)
                self.assertEqual(result, (255, model.console_write_error()))
                self.assertEqual(sorted(p.name for p in folder.iterdir()),
                                 [ns.INPUT_NAME, ns.OUTPUT_NAME])

    def test_a_discard_keeps_the_output_from_a_second_run_until_it_ends(self) -> None:
        """A run whose copy fails (its writes beyond a file-size limit) discards it. gdb stops
        that run where it removes a path, and a second run, without the limit, starts right
        there and goes to its end. The second run must not lose a complete copy to the first
        run's removal: the first still holds its output, so the second is refused it."""
        self.input.write_bytes(EXPORT)
        results = tempfile.TemporaryDirectory()
        self.addCleanup(results.cleanup)
        second = Path(results.name)
        script = second / "discard.gdb"
        script.write_text(HOLD_AT_REMOVAL.format(binary=ns.binary(), results=second))
        done = subprocess.run(ns.in_namespace(self.folder, ns.under_gdb(script)),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=ns.GDB_GUARD_SECONDS, preexec_fn=limit_file_size,
                              env=dict(os.environ, **ns.GDB_ENVIRONMENT))
        self.assertTrue((second / "code").exists(),
                        f"the first run never removed a path: {done.stdout[-500:]}")
        self.assertEqual(((second / "code").read_text().strip(), (second / "console").read_bytes()),
                         ("255", model.console_open_error(model.OUTPUT_PATH)))
        # gdb's own lines stand before and after the first run's messages.
        self.assertIn(model.console_write_error(), done.stdout)
        self.assertIn(b"EXIT-CODE 255\n", done.stdout)
        self.assertFalse(self.output.exists(), "the first run's copy was not removed")

    def test_a_lease_that_a_file_server_gives_up_is_waited_for(self) -> None:
        """A file server (Samba's kernel oplocks, a local NFS server's delegations) holds a lease
        on the export or on the old copy and gives it up when another program opens the file:
        the run's open waits for that, as other programs' opens do, and the run completes."""
        for name, lease in (("input", "write"), ("output", "read")):
            with self.subTest(name):
                self.input.write_bytes(EXPORT)
                self.output.write_bytes(OLD_COPY)
                holder = subprocess.Popen(
                    [sys.executable, "-c", LEASE_HOLDER, str(getattr(self, name)), lease],
                    stdout=subprocess.PIPE, text=True)
                self.addCleanup(holder.wait)
                self.addCleanup(holder.kill)
                self.addCleanup(holder.stdout.close)
                self.assertEqual(holder.stdout.readline(), "held\n")
                self.assert_complete(self.run_once(), EXPORT)
                self.assertEqual(holder.stdout.readline(), "given up\n")
                self.assertEqual(holder.wait(timeout=ns.GUARD_SECONDS), 0)

    def test_programs_that_only_read_the_files_stop_nothing(self) -> None:
        self.input.write_bytes(EXPORT)
        self.output.write_bytes(OLD_COPY)
        with open(self.input, "rb"), open(self.output, "rb"):
            self.assert_complete(self.run_once(), EXPORT)


# Stops the run at the first removal of a path (the entry of the system call), runs a second
# run there to its end, its file-size limit lifted, with its exit code and messages in the
# results folder, and goes on; prints the first run's exit code once it has ended.
HOLD_AT_REMOVAL = """\
set pagination off
set confirm off
set startup-with-shell off
handle SIGXFSZ nostop noprint pass
catch syscall unlink unlinkat
commands
silent
delete
shell ulimit -S -f unlimited; "{binary}" </dev/null >"{results}/console"; echo $? >"{results}/code"
continue
end
run
printf "EXIT-CODE %d\\n", $_exitcode
"""


if __name__ == "__main__":
    sys.exit(ns.run_suite("other_programs_test", __doc__,
                          lambda: None if shutil.which("gdb") else "gdb is not installed"))
