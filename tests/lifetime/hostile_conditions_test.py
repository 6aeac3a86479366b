#!/usr/bin/env python3
"""The real Linux binary under conditions that a user or an administrator can meet, each of
which must end either in a complete copy or in an error without a copy that could be filed:
standard descriptors closed at start, an output path that names the input file, a FIFO at the
output path, a file-size limit, a copy that cannot be removed, and a disk that fails only when
the data is written back.

  hostile_conditions_test.py BINARY

Every run is in a private mount namespace. Where that namespace, or a loop device inside it,
cannot be made here, the suite cannot run (tests/support/cannot_run.py).
"""

import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
import namespace_run as ns  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import model  # noqa: E402

SMALL = ns.SMALL_INPUT
# Many 299-byte records: an output of about 2 MB, larger than any limit below.
LARGE = b"cabecera\r\n" + b"".join(b"%06d" % n + b"r" * 293 + b"\r\n" for n in range(4000))
SIZE_LIMIT = 100_000  # bytes, far below the large output

# A small tmpfs inside the namespace; /mnt itself is the namespace's own tmpfs.
SMALL_TMPFS = "mkdir -p /mnt/small && mount -t tmpfs -o size={size} tmpfs /mnt/small"
# An ext4 file system on a loop device whose 3 MB image lies sparse on a 1 MB tmpfs: writes
# succeed into the page cache, and the loss shows only when they are written back. The loop
# device is detached when the file system is unmounted (mount -o loop sets autoclear).
WRITEBACK_DISK = (SMALL_TMPFS.format(size="1m") + " && truncate -s 3M /mnt/small/image && "
                  "mkfs.ext4 -q -F -O ^has_journal -m 0 /mnt/small/image && mkdir /mnt/disk && "
                  "mount -o loop /mnt/small/image /mnt/disk")
UNMOUNT_DISK = "umount /mnt/disk"
# The size of a file inside the namespace, on standard error after the run.
SIZE_OF = "stat -c 'size %s' {} >&2"


@dataclass
class Case:
    name: str
    input: bytes = SMALL
    setup: str = ""  # shell commands in the folder before the run
    run: str = '"$Q"'  # how the shell starts the binary, $Q
    after: str = ""  # shell commands in the namespace after the run
    file_size_limit: int | None = None
    as_nobody: bool = False  # the run as an unprivileged user (the folder is not theirs)
    expect: str = "ok"  # ok, open_input, open_output or write_error
    output_after: object = "fixed"  # "fixed", None (absent), or the bytes that must remain
    input_after: bytes | None = None  # None: the input must stay as it was
    console: bool = True  # standard output is captured and compared
    stderr_has: str = ""


def nobody() -> str:
    return "setpriv --reuid=65534 --regid=65534 --clear-groups"


# Runs that share a shape: what lies in the folder, how the binary starts, and what must follow.
CASES = [
    # Descriptors 0 and 1 (and 2) closed at start: the files must not take their places.
    Case("closed_stdin_stdout", run='"$Q" <&- >&-', console=False),
    Case("closed_stdin_stdout_stderr", run='"$Q" <&- >&- 2>&-', console=False),
    Case("closed_stdout", run='"$Q" >&- </dev/null', console=False),
    # The output path naming the input file: the input stays whole, nothing is written.
    Case("output_hard_link_to_input", setup="ln Mod347.txt Mod347_ok.txt",
         expect="open_output", output_after=SMALL),
    Case("output_symlink_to_input", setup="ln -s Mod347.txt Mod347_ok.txt",
         expect="open_output", output_after="symlink to Mod347.txt"),
    Case("output_symlink_to_input_by_full_path",
         setup="ln -s /mnt/c/VALTORIN/Mdb/Mod347.txt Mod347_ok.txt", expect="open_output",
         output_after="symlink to /mnt/c/VALTORIN/Mdb/Mod347.txt"),
    # Standard output redirected into the output or appended to the input: the run's messages
    # would mix with the records or be read back as lines. The file is refused; what it holds
    # then is the shell's doing, the messages alone.
    Case("stdout_into_output", run='"$Q" </dev/null >Mod347_ok.txt', console=False,
         expect="open_output", output_after=model.console_open_error(model.OUTPUT_PATH)),
    Case("stdout_appended_to_input", run='"$Q" </dev/null >>Mod347.txt', console=False,
         expect="open_input", output_after=None,
         input_after=SMALL + model.console_open_error(model.INPUT_PATH)),
    # A FIFO without a reader at the output path fails at once instead of blocking.
    Case("output_fifo_without_reader", setup="mkfifo Mod347_ok.txt", expect="open_output",
         output_after="fifo"),
    # Character devices stay usable as outputs.
    Case("output_dev_null", setup="ln -s /dev/null Mod347_ok.txt",
         output_after="symlink to /dev/null"),
    # A file-size limit: the short write is a write failure, not a kill mid-record.
    Case("file_size_limit", input=LARGE, file_size_limit=SIZE_LIMIT, expect="write_error",
         output_after=None),
    # The copy cannot be removed (the folder is not writable by the user): it is left empty.
    Case("unremovable_copy_left_empty", input=LARGE,
         setup="touch Mod347_ok.txt && chmod 666 Mod347_ok.txt && chmod 755 .",
         as_nobody=True, file_size_limit=SIZE_LIMIT, expect="write_error", output_after=b""),
    # The output a link to a file on a full disk: the link goes, the target is left empty.
    Case("link_to_file_on_full_disk", input=LARGE,
         setup=SMALL_TMPFS.format(size="256k") + " && ln -s /mnt/small/copy Mod347_ok.txt",
         after=SIZE_OF.format("/mnt/small/copy"), expect="write_error", output_after=None,
         stderr_has="size 0"),
    # A disk that reports the loss only at writeback: the copy must be flushed and checked.
    Case("loss_at_writeback", input=LARGE,
         setup=WRITEBACK_DISK + " && ln -s /mnt/disk/copy Mod347_ok.txt",
         after=SIZE_OF.format("/mnt/disk/copy") + "; " + UNMOUNT_DISK, expect="write_error",
         output_after=None, stderr_has="size 0"),
    # The same disk with room to spare: the flush succeeds and the run is complete.
    Case("flushed_to_ext4", setup=WRITEBACK_DISK + " && ln -s /mnt/disk/copy Mod347_ok.txt",
         after=UNMOUNT_DISK, output_after="symlink to /mnt/disk/copy"),
]


def describe(path: Path) -> object:
    if path.is_symlink():
        return f"symlink to {path.readlink()}"
    if not path.exists():
        return None
    if path.is_fifo():
        return "fifo"
    return path.read_bytes()


def expected_console(case: Case) -> bytes:
    if case.expect == "open_input":
        return model.console_open_error(model.INPUT_PATH)
    if case.expect == "open_output":
        return model.console_open_error(model.OUTPUT_PATH)
    if case.expect == "write_error":
        return model.console_write_error()
    return model.console_success(model.fixed_file(case.input)[1])


class HostileConditions(unittest.TestCase):
    def run_case(self, case: Case, folder: Path) -> subprocess.CompletedProcess:
        (folder / ns.INPUT_NAME).write_bytes(case.input)
        folder.chmod(0o755)
        (folder / ns.INPUT_NAME).chmod(0o644)
        start = f"{nobody()} {case.run}" if case.as_nobody else case.run
        script = f'Q=$1; {start}; code=$?; {case.after or ":"}; exit $code'
        limit = case.file_size_limit

        def prepare() -> None:
            ns.default_control_signals()
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        command = ns.in_namespace(folder, ["sh", "-c", script, "sh", ns.binary()], case.setup)
        # A session of its own, so that a run that hangs goes with everything it started.
        with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True,
                              preexec_fn=prepare) as process:
            try:
                out, err = process.communicate(timeout=ns.GUARD_SECONDS)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.communicate()
                self.fail(f"no end after {ns.GUARD_SECONDS} s")
        return subprocess.CompletedProcess(command, process.returncode, out, err)

    def test_cases(self) -> None:
        for case in CASES:
            with self.subTest(case.name), tempfile.TemporaryDirectory() as scratch:
                folder = Path(scratch)
                done = self.run_case(case, folder)
                self.assertEqual(done.returncode, 0 if case.expect == "ok" else 255,
                                 done.stderr[-500:])
                if case.console:
                    self.assertEqual(done.stdout, expected_console(case))
                self.assertIn(case.stderr_has.encode(), done.stderr)
                self.assertEqual((folder / ns.INPUT_NAME).read_bytes(),
                                 case.input_after or case.input)
                want = case.output_after
                if want == "fixed":
                    want = model.fixed_file(case.input)[0]
                got = describe(folder / ns.OUTPUT_NAME)
                if isinstance(got, bytes) and isinstance(want, bytes) and got != want:
                    self.fail(f"output holds {len(got)} bytes, expected {len(want)}")
                self.assertEqual(got, want)


def read_position(pid: int, name: str) -> int | None:
    """How far process PID has read the file NAME it holds open, or None while it holds none."""
    fds = Path(f"/proc/{pid}/fd")
    try:
        for fd in fds.iterdir():
            if os.readlink(fd).endswith("/" + name):
                info = (Path(f"/proc/{pid}/fdinfo") / fd.name).read_text()
                return int(info.split("pos:")[1].split()[0])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


class InputChangedWhileRead(unittest.TestCase):
    """Another program changes the input while the run reads it (the accounting application
    exporting again, say): what was copied is neither the old file nor the new one. A corrected
    export of fixed-width records is exactly as long as the first, so the size alone cannot
    tell."""

    # name, what the other program does once the run has read part of the input
    CHANGES = [
        ("cut_short", lambda path, read: os.truncate(path, read // 2)),
        ("rewritten_with_the_same_size",
         lambda path, read: path.write_bytes(LARGE.replace(b"r", b"R"))),
    ]

    def test_an_input_changed_during_the_copy_is_a_read_error(self) -> None:
        for name, change in self.CHANGES:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                self.check_changed_during_the_copy(Path(scratch), change)

    def check_changed_during_the_copy(self, folder: Path, change) -> None:
        (folder / ns.INPUT_NAME).write_bytes(LARGE)
        # The output is a FIFO that the test holds and leaves unread until the input is changed:
        # the run fills it and waits there with its copy under way, whatever its speed.
        os.mkfifo(folder / ns.OUTPUT_NAME)
        held = os.open(folder / ns.OUTPUT_NAME, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, held)
        run = subprocess.Popen(ns.in_namespace(folder, [ns.binary()]),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               start_new_session=True, preexec_fn=ns.default_control_signals)
        self.addCleanup(run.kill)
        change(folder / ns.INPUT_NAME, self.wait_for_reading(run))
        copied = self.drain(held, run)
        console, _ = run.communicate(timeout=ns.GUARD_SECONDS)
        self.assertEqual(run.returncode, 255, f"{len(copied)} bytes copied")
        self.assertEqual(console, model.console_read_error())
        self.assertFalse((folder / ns.OUTPUT_NAME).exists(), "the copy was not removed")

    def wait_for_reading(self, run: subprocess.Popen) -> int:
        """How far the run had read its input once its copy was under way."""
        for _ in range(int(ns.GUARD_SECONDS / 0.01)):
            position = read_position(run.pid, ns.INPUT_NAME)
            if position:
                return position
            self.assertIsNone(run.poll(), "the run ended before it read its input")
            time.sleep(0.01)
        self.fail("the run never read its input")

    @staticmethod
    def drain(held: int, run: subprocess.Popen) -> bytes:
        """Everything the run writes into the FIFO, until it has ended."""
        copied = b""
        while True:
            ended = run.poll() is not None
            select.select([held], [], [], 0.05)
            chunk = read_available(held)
            copied += chunk
            if ended and not chunk:
                return copied


def read_available(fd: int) -> bytes:
    try:
        return os.read(fd, 65536)
    except BlockingIOError:
        return b""


def loop_device_unavailable() -> str | None:
    """Why an ext4 file system on a loop device cannot be made inside the namespace, or None."""
    probe = [*ns.UNSHARE_MOUNTS, "sh", "-c",
             "mount -t tmpfs tmpfs /mnt && " + WRITEBACK_DISK + " && " + UNMOUNT_DISK]
    try:
        done = subprocess.run(probe, capture_output=True, timeout=ns.GUARD_SECONDS)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"no loop device: {error}"
    if done.returncode != 0:
        return ("an ext4 file system on a loop device cannot be made here (mkfs.ext4 from "
                "e2fsprogs, losetup and loop devices needed): "
                f"{done.stderr.decode(errors='replace').strip()}")
    return None

if __name__ == "__main__":
    sys.exit(ns.run_suite("hostile_conditions_test", __doc__, loop_device_unavailable))
