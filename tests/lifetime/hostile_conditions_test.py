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
import signal
import subprocess
import sys
import tempfile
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
    expect: str = "ok"  # ok, open_output or write_error
    output_after: object = "fixed"  # "fixed", None (absent), or the bytes that must remain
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
                self.assertEqual((folder / ns.INPUT_NAME).read_bytes(), case.input)
                want = case.output_after
                if want == "fixed":
                    want = model.fixed_file(case.input)[0]
                got = describe(folder / ns.OUTPUT_NAME)
                if isinstance(got, bytes) and isinstance(want, bytes) and got != want:
                    self.fail(f"output holds {len(got)} bytes, expected {len(want)}")
                self.assertEqual(got, want)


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
