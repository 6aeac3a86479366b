#!/usr/bin/env python3
"""The real Linux binary under conditions that a user or an administrator can meet, each of
which must end either in a complete copy or in an error without a copy that could be filed:
standard descriptors closed at start, an output path that names the input file (and one on
another file system with the same inode number, which does not), a FIFO at the output path, a
file-size limit, a copy that cannot be removed, a disk that fails only when the data is written
back, no /proc, an input changed while it is read (also one that ends with a Ctrl-Z, and on a
file system with whole-second time stamps) or whose mode or links alone change, the signal that
tells of a lease break started ignored and blocked, standard output a pipe whose reader has
quit, too few descriptors to go on with a new output, and an internal failure mid-copy.

  hostile_conditions_test.py BINARY

Every run is in a private mount namespace. Where that namespace, a loop device inside it, or
gdb cannot be had here, the suite cannot run (tests/support/cannot_run.py).
"""

import mmap
import os
import resource
import select
import shutil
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
from held_run import HeldRun  # noqa: E402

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
# The run with a close of the output that fails (tests/support/fclose_hooks.cpp, preloaded).
FAILED_CLOSE = ('LD_PRELOAD="$QUIBREL_FCLOSE_HOOKS" ASAN_OPTIONS=verify_asan_link_order=0 '
                'QUIBREL_FAILED_CLOSE=/mnt/c/VALTORIN/Mdb/Mod347_ok.txt "$Q"')
# The binary started in the shell's place, its /proc/PID/fd covered by an empty tmpfs.
WITHOUT_PROC_FD = 'mount -t tmpfs tmpfs /proc/$$/fd && exec "$Q"'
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
    # False where a sanitizer's build cannot run the case: its checks probe memory through pipes
    # of their own, which a descriptor limit leaves no room for.
    sanitized: bool = True


def sanitized_build() -> bool:
    """True when the binary under test carries a sanitizer's runtime."""
    return b"__asan_init" in Path(ns.binary()).read_bytes()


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
    # Character devices stay usable as outputs, also when standard output is the same device
    # (the benchmark's set-up): only a file on a disk mixes messages with the records.
    Case("output_dev_null", setup="ln -s /dev/null Mod347_ok.txt",
         output_after="symlink to /dev/null"),
    Case("stdout_and_output_dev_null", setup="ln -s /dev/null Mod347_ok.txt",
         run='"$Q" </dev/null >/dev/null', console=False, output_after="symlink to /dev/null"),
    # Without /proc/self/fd (a chroot without /proc, say), through which the files are opened:
    # they open by their paths again, and the FIFO still fails at once. Only the run's own
    # descriptors are hidden: a sanitizer's build needs the rest of /proc.
    Case("without_proc", run=WITHOUT_PROC_FD),
    Case("without_proc_output_fifo", setup="mkfifo Mod347_ok.txt", run=WITHOUT_PROC_FD,
         expect="open_output", output_after="fifo"),
    # An export that ends with a Ctrl-Z and goes on with more bytes than one read takes: they
    # are never read, and the copy is still complete.
    Case("ctrl_z_followed_by_more_than_8_kib", input=SMALL + b"\x1a" + b"x" * 9000),
    # A file-size limit: the short write is a write failure, not a kill mid-record.
    Case("file_size_limit", input=LARGE, file_size_limit=SIZE_LIMIT, expect="write_error",
         output_after=None),
    # The copy cannot be removed (the folder is not writable by the user): it is left empty.
    Case("unremovable_copy_left_empty", input=LARGE,
         setup="touch Mod347_ok.txt && chmod 666 Mod347_ok.txt && chmod 755 .",
         as_nobody=True, file_size_limit=SIZE_LIMIT, expect="write_error", output_after=b""),
    # The output a dangling link: the run creates the file it names, and on failure removes
    # that file again; the link stays as it was.
    Case("dangling_link_created_then_failed", input=LARGE, setup="ln -s copia.txt Mod347_ok.txt",
         file_size_limit=SIZE_LIMIT, after="test -e copia.txt || echo 'no copia.txt' >&2",
         expect="write_error", output_after="symlink to copia.txt", stderr_has="no copia.txt"),
    # The output a link to an earlier file on a full disk: the link goes, the file it names is
    # left empty.
    Case("link_to_file_on_full_disk", input=LARGE,
         setup=SMALL_TMPFS.format(size="256k") + " && : >/mnt/small/copy && "
         "ln -s /mnt/small/copy Mod347_ok.txt",
         after=SIZE_OF.format("/mnt/small/copy"), expect="write_error", output_after=None,
         stderr_has="size 0"),
    # A disk that reports the loss only at writeback: the copy must be flushed and checked.
    Case("loss_at_writeback", input=LARGE,
         setup=WRITEBACK_DISK + " && : >/mnt/disk/copy && ln -s /mnt/disk/copy Mod347_ok.txt",
         after=SIZE_OF.format("/mnt/disk/copy") + "; " + UNMOUNT_DISK, expect="write_error",
         output_after=None, stderr_has="size 0"),
    # A close of the output that fails, as one on a network share can report a lost write only
    # then, after every write and the flush succeeded: the copy is not trusted, and removed.
    Case("failed_close_of_output", run=FAILED_CLOSE, expect="write_error", output_after=None),
    # Too few descriptors to go on with an output just opened (the run's own duplicate of it is
    # refused): a file the run created is removed again, and an earlier one stays as it was.
    Case("too_few_descriptors_new_output", run='ulimit -n 5 && exec "$Q"', expect="open_output",
         output_after=None, sanitized=False),
    Case("too_few_descriptors_earlier_output", setup="printf 'copia anterior' >Mod347_ok.txt",
         run='ulimit -n 5 && exec "$Q"', expect="open_output", output_after=b"copia anterior",
         sanitized=False),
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
        if "QUIBREL_FCLOSE_HOOKS" in case.run:
            ns.preloaded_library("QUIBREL_FCLOSE_HOOKS")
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
        sanitized = sanitized_build()
        for case in CASES:
            if sanitized and not case.sanitized:
                continue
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


def wait_for_reading(test: unittest.TestCase, run: subprocess.Popen) -> int:
    """How far RUN had read its input once its copy was under way."""
    for _ in range(int(ns.GUARD_SECONDS / 0.01)):
        position = read_position(run.pid, ns.INPUT_NAME)
        if position:
            return position
        test.assertIsNone(run.poll(), "the run ended before it read its input")
        time.sleep(0.01)
    test.fail("the run never read its input")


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


CTRL_Z_ENDED = LARGE + b"\x1a"
REWRITTEN = LARGE.replace(b"r", b"R")  # a corrected export: every record, the same size


def open_breaking_lease(path: Path, flags: int) -> tuple[int, bool]:
    """PATH opened with FLAGS by a writer that never waits in an open: a run holding the file
    may be unable to answer (stopped, or inside a call). A non-blocking open that meets the
    run's lease fails with EWOULDBLOCK and starts the lease's break; the open is made again,
    non-blocking, until the lease has been given back. Returns the descriptor and whether a
    lease was met."""
    met = False
    while True:
        try:
            return os.open(path, flags | os.O_NONBLOCK), met
        except BlockingIOError:
            met = True
            time.sleep(0.01)  # the interval of the look; the wait is for the lease given back


def rewrite_in_place(path: Path, read: int) -> bool:
    fd, met = open_breaking_lease(path, os.O_WRONLY)
    os.pwrite(fd, REWRITTEN, 0)
    os.close(fd)
    return met


def truncate_and_rewrite(path: Path, read: int) -> bool:
    fd, met = open_breaking_lease(path, os.O_WRONLY | os.O_TRUNC)
    os.write(fd, REWRITTEN + b"\x1a")
    os.close(fd)
    return met


def rewrite_through_a_mapping(path: Path, read: int) -> bool:
    """The bytes changed in memory only: no write call, and the size stays."""
    fd, met = open_breaking_lease(path, os.O_RDWR)
    with mmap.mmap(fd, len(REWRITTEN)) as mapped:
        mapped[:] = REWRITTEN
        mapped.flush()
    os.close(fd)
    return met


def cut_short(path: Path, read: int) -> bool:
    fd, met = open_breaking_lease(path, os.O_WRONLY)
    os.ftruncate(fd, read // 2)
    os.close(fd)
    return met


def rewrite_with_the_same_size(path: Path, read: int) -> bool:
    fd, met = open_breaking_lease(path, os.O_WRONLY | os.O_TRUNC)
    os.write(fd, REWRITTEN)
    os.close(fd)
    return met


# The Mdb folder on a file system of the namespace's own (its tmpfs /mnt, or what MOUNT puts
# there), where the leases of the run's input can be trusted whatever file system the test's
# scratch folder lies on. The input is copied in from the scratch folder, and the output is a
# link to a FIFO there. The test reaches the input through the run's /proc/PID/root.
MDB = "/mnt/c/VALTORIN/Mdb"
OWN_FILE_SYSTEM = ('mount -t tmpfs tmpfs /mnt && mkdir -p {mdb} && {mount}'
                   'cp "$1/input" {mdb}/Mod347.txt && ln -s "$1/out.fifo" {mdb}/Mod347_ok.txt && '
                   'shift && exec "$@"')
# ext4 with 128-byte inodes: time stamps of whole seconds.
COARSE_EXT4 = ("truncate -s 8M /mnt/disk && mkfs.ext4 -q -F -I 128 -O ^has_journal /mnt/disk "
               ">/dev/null 2>&1 && mount -o loop /mnt/disk {mdb} && ").format(mdb=MDB)


class InputChangedWhileRead(unittest.TestCase):
    """Another program changes the input while the run reads it (the accounting application
    exporting again, say): what was copied is neither the old file nor the new one. A corrected
    export of fixed-width records is exactly as long as the first, so the size alone cannot
    tell; a Ctrl-Z ends the input before the end of the file is ever read; and on a file
    system with coarse time stamps a rewrite within the same second leaves the change time as
    it was. The run holds the file while it reads it, so every one of them is refused.

    The run is held mid-read: its output is a FIFO that the test leaves unread until the input
    has been changed, so the run fills it and waits there with its copy under way, whatever its
    speed."""

    # name, input, what the other program does once the run has read part of the input
    CHANGES = [
        ("cut_short", LARGE, cut_short),
        ("rewritten_with_the_same_size", LARGE, rewrite_with_the_same_size),
        ("ctrl_z_ended_rewritten_in_place", CTRL_Z_ENDED, rewrite_in_place),
        ("ctrl_z_ended_truncated_and_rewritten", CTRL_Z_ENDED, truncate_and_rewrite),
        ("ctrl_z_ended_rewritten_through_a_mapping", CTRL_Z_ENDED, rewrite_through_a_mapping),
    ]

    def test_an_input_changed_during_the_copy_is_a_read_error(self) -> None:
        for name, data, change in self.CHANGES:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                run = MidReadRun(self, Path(scratch), data)
                met_lease = change(run.input_path(), run.wait_for_reading())
                self.assert_refused(run)
                self.assertTrue(met_lease, "no lease held on the input mid-read")

    def test_a_same_second_rewrite_on_coarse_time_stamps_is_a_read_error(self) -> None:
        """ext4 with 128-byte inodes keeps whole seconds: a same-size rewrite within the second
        of the export leaves size and change time as they were, and only the lease held on
        the input shows it. A rewrite that came in the next second does not show what the
        case is about, and is not counted (every run is still refused)."""
        shown = 0
        for attempt in range(COARSE_ATTEMPTS):
            with self.subTest(attempt=attempt), tempfile.TemporaryDirectory() as scratch:
                run = MidReadRun(self, Path(scratch), LARGE, COARSE_EXT4)
                path = run.input_path()
                before = path.stat()
                self.assertEqual(before.st_ctime_ns % 1_000_000_000, 0, "not whole seconds")
                met_lease = rewrite_with_the_same_size(path, run.wait_for_reading())
                after = path.stat()
                self.assertEqual(after.st_size, before.st_size)
                shown += after.st_ctime_ns == before.st_ctime_ns
                self.assert_refused(run)
                self.assertTrue(met_lease, "no lease held on the input mid-read")
            if shown == COARSE_RUNS:
                return
        self.fail(f"only {shown} of {COARSE_ATTEMPTS} rewrites came within the export's second")

    def assert_refused(self, run: "MidReadRun") -> None:
        copied, code, console = run.finish()
        self.assertEqual(code, 255, f"{len(copied)} bytes copied")
        self.assertEqual(console, model.console_read_error())

    def test_a_change_of_mode_or_links_alone_is_no_change(self) -> None:
        """A chmod, or a new hard link, moves the change time but not a byte: with the lease
        held to the end, the whole copy is made."""
        changes = [("chmod", LARGE, lambda path: os.chmod(path, 0o600)),
                   ("hard_link_ctrl_z_ended", CTRL_Z_ENDED + LARGE,
                    lambda path: os.link(path, path.with_name("copia.txt")))]
        for name, data, change in changes:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                run = MidReadRun(self, Path(scratch), data)
                path = run.input_path()
                run.wait_for_reading()
                before = path.stat().st_ctime_ns
                change(path)
                self.assertNotEqual(path.stat().st_ctime_ns, before, "the change time stayed")
                copied, code, console = run.finish()
                fixed, count = model.fixed_file(data)
                self.assertEqual((code, console), (0, model.console_success(count)))
                self.assertEqual(copied, fixed, f"{len(copied)} bytes copied")

    def test_an_input_grown_after_its_last_read_is_a_read_error(self) -> None:
        """The export still being written, where the run can hold no lease (the file of another
        user: the run is nobody, the input root's): bytes added once a read has found the end
        of the input, before the file is compared with the version found at open. gdb stops
        the run at exactly that point, where the input's end is checked, and adds a line."""
        with tempfile.TemporaryDirectory() as scratch:
            folder = Path(scratch)
            (folder / ns.INPUT_NAME).write_bytes(SMALL)
            (folder / ns.INPUT_NAME).chmod(0o646)
            folder.chmod(0o777)
            script = folder / "grow.gdb"
            script.write_text(GROW_AT_END_CHECK)
            command = [*nobody().split(), *ns.under_gdb(script)]
            done = subprocess.run(ns.in_namespace(folder, command), stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=ns.GDB_GUARD_SECONDS,
                                  preexec_fn=ns.default_control_signals,
                                  env=dict(os.environ, **ns.GDB_ENVIRONMENT, HOME=scratch))
            self.assertEqual((folder / ns.INPUT_NAME).read_bytes(), SMALL + ADDED_LINE,
                             f"the run never checked the input at its end: {done.stdout[-500:]}")
            # gdb's own lines stand before and after the run's messages.
            self.assertIn(model.console_read_error(), done.stdout)
            self.assertIn(b"EXIT-CODE 255\n", done.stdout)
            self.assertFalse((folder / ns.OUTPUT_NAME).exists(), "the copy was not removed")


# The signal by which the system tells the run of a break of its input's lease.
LEASE_BREAK_SIGNAL = signal.SIGRTMIN + 3


# Starts ARGV[2] with the signal ARGV[1] ignored and blocked.
IGNORE_AND_BLOCK = """
import os, signal, sys
signal.signal(int(sys.argv[1]), signal.SIG_IGN)
signal.pthread_sigmask(signal.SIG_BLOCK, {int(sys.argv[1])})
os.execv(sys.argv[2], sys.argv[2:])
"""


def signal_masks(pid: int) -> dict[str, int]:
    """The signal masks of process PID from /proc: SigBlk, SigIgn, SigCgt."""
    masks = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, value = line.partition(":")
        if name in ("SigBlk", "SigIgn", "SigCgt"):
            masks[name] = int(value, 16)
    return masks


class LeaseBreakSignal(unittest.TestCase):
    """The run answers a break of its input's lease whatever it was started with: the signal
    that tells of it ignored and blocked by the program that started it (a shell's `trap ''`,
    a service manager's mask). Otherwise a writer would wait the system's whole lease-break
    time (45 s), or the run would never learn of the break from the signal."""

    def test_the_signal_is_taken_though_started_ignored_and_blocked(self) -> None:
        with ns.local_scratch_folder() as scratch:
            folder = Path(scratch)
            (folder / ns.INPUT_NAME).write_bytes(SMALL)
            # Set by the program that starts the run itself: the namespace's shell would unblock.
            start = [sys.executable, "-c", IGNORE_AND_BLOCK, str(LEASE_BREAK_SIGNAL), ns.binary()]
            run = HeldRun(ns.in_namespace(folder, start), len(model.console_opening()),
                          ns.GUARD_SECONDS, preexec_fn=ns.default_control_signals)
            self.addCleanup(run.close)
            masks = signal_masks(run.run.pid)
            bit = 1 << (LEASE_BREAK_SIGNAL - 1)
            self.assertEqual((masks["SigCgt"] & bit, masks["SigIgn"] & bit,
                              masks["SigBlk"] & bit), (bit, 0, 0), "not caught, or held back")
            # The run, held in a write of its messages, still answers the break at once.
            fd, met_lease = open_breaking_lease(folder / ns.INPUT_NAME, os.O_WRONLY | os.O_APPEND)
            os.write(fd, ADDED_LINE)
            os.close(fd)
            code, console = run.finish()
            self.assertTrue(met_lease, "no lease held on the input")
            self.assertEqual((code, console), (255, model.console_read_error()))


COARSE_RUNS = 3  # rewrites within the export's second, each refused
COARSE_ATTEMPTS = 12  # a guard: a run that crosses into the next second is tried again


class MidReadRun:
    """A run whose input, DATA, lies on the namespace's own file system (MOUNT), held mid-read
    by its output, a FIFO in FOLDER that the test leaves unread."""

    def __init__(self, test: unittest.TestCase, folder: Path, data: bytes, mount: str = ""):
        (folder / "input").write_bytes(data)
        self.held = hold_fifo(test, folder / "out.fifo")
        script = OWN_FILE_SYSTEM.format(mdb=MDB, mount=mount)
        self.run = subprocess.Popen([*ns.UNSHARE_MOUNTS, "sh", "-c", script, "sh", str(folder),
                                     ns.binary()], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, start_new_session=True,
                                    preexec_fn=ns.default_control_signals)
        test.addCleanup(self.run.wait)
        test.addCleanup(self.run.kill)
        test.addCleanup(self.run.stdout.close)
        self.test = test

    def input_path(self) -> Path:
        """The input, as the run sees it, once the run has opened it."""
        self.wait_for_reading()
        return Path(f"/proc/{self.run.pid}/root{MDB}/{ns.INPUT_NAME}")

    def wait_for_reading(self) -> int:
        """How far the run had read its input once its copy was under way."""
        return wait_for_reading(self.test, self.run)

    def finish(self) -> tuple[bytes, int, bytes]:
        """What the run wrote to its output, its exit code and its console, once it ended."""
        copied = drain(self.held, self.run)
        console = self.run.stdout.read()
        return copied, self.run.wait(timeout=ns.GUARD_SECONDS), console


# Stops the run where the input's end is checked, adds a line to the input once, and goes on;
# prints the run's exit code once it has ended.
ADDED_LINE = b"999 registro nuevo\r\n"
GROW_AT_END_CHECK = """\
set pagination off
set confirm off
set startup-with-shell off
break quibrel::platform::input_unchanged
commands
silent
delete
shell printf '999 registro nuevo\\r\\n' >> /mnt/c/VALTORIN/Mdb/Mod347.txt
continue
end
run
printf "EXIT-CODE %d\\n", $_exitcode
"""


# Stops the run at its second write of the output, mid-copy, and ends it there as an internal
# failure would (std::terminate, called in the run).
TERMINATE_MID_COPY = """\
set pagination off
set confirm off
set startup-with-shell off
set unwind-on-terminating-exception off
break quibrel::platform::write_bytes
ignore 1 1
commands
silent
delete
call (void)_ZSt9terminatev()
end
run
"""


class InternalFailureMidCopy(unittest.TestCase):
    """A failure that no part of the run turns into a status, met mid-copy, ends the process
    through the terminate handler with -1: the copy begun is abandoned first, never written out
    and kept by the at-exit list's close of the open files."""

    def test_the_copy_begun_is_removed(self) -> None:
        with tempfile.TemporaryDirectory() as scratch:
            folder = Path(scratch)
            (folder / ns.INPUT_NAME).write_bytes(LARGE)
            script = folder / "terminate.gdb"
            script.write_text(TERMINATE_MID_COPY)
            done = subprocess.run(ns.in_namespace(folder, ns.under_gdb(script)),
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=ns.GDB_GUARD_SECONDS,
                                  preexec_fn=ns.default_control_signals,
                                  env=dict(os.environ, **ns.GDB_ENVIRONMENT, HOME=scratch))
            # gdb tells of the end on standard error, and stops its script there.
            self.assertIn(b"exited while in a function called from GDB", done.stderr,
                          f"the run never reached its second write: {done.stdout[-500:]}")
            self.assertIn(b"exited with code 0377]", done.stdout)
            self.assertFalse((folder / ns.OUTPUT_NAME).exists(), "the copy begun was kept")
            self.assertEqual((folder / ns.INPUT_NAME).read_bytes(), LARGE)


class StandardOutputReaderGone(unittest.TestCase):
    """Standard output a pipe whose reader has quit (`quibrel | head -c 1`): the messages that
    cannot be written are dropped, and the run makes its copy whole and ends as usual."""

    def start(self, folder: Path, output: int) -> subprocess.Popen:
        run = subprocess.Popen(ns.in_namespace(folder, [ns.binary()]), stdin=subprocess.DEVNULL,
                               stdout=output, start_new_session=True,
                               preexec_fn=ns.default_control_signals)
        self.addCleanup(run.kill)
        os.close(output)
        return run

    def test_a_reader_gone_before_the_run_starts(self) -> None:
        """Every message write fails, from the banner on, before either file is opened."""
        with tempfile.TemporaryDirectory() as scratch:
            folder = Path(scratch)
            (folder / ns.INPUT_NAME).write_bytes(LARGE)
            (folder / ns.OUTPUT_NAME).write_bytes(b"copia anterior\r\n")
            read_end, write_end = os.pipe()
            os.close(read_end)
            code = self.start(folder, write_end).wait(timeout=ns.GUARD_SECONDS)
            copy = (folder / ns.OUTPUT_NAME).read_bytes()
            self.assertEqual(copy, model.fixed_file(LARGE)[0], f"{len(copy)} bytes, exit {code}")
            self.assertEqual(code, 0)

    def test_a_reader_that_quits_after_the_opening_lines(self) -> None:
        """The output is a FIFO the test holds unread until the reader of the messages has
        quit, so the run writes its summary to a pipe nobody reads, whatever its speed."""
        with tempfile.TemporaryDirectory() as scratch:
            folder = Path(scratch)
            (folder / ns.INPUT_NAME).write_bytes(LARGE)
            held = hold_fifo(self, folder / ns.OUTPUT_NAME)
            read_end, write_end = os.pipe()
            run = self.start(folder, write_end)
            try:
                shown = read_through(read_end, ns.LOADED_MESSAGE, run)
            finally:
                os.close(read_end)
            self.assertTrue(shown.endswith(b"\r\n"), shown)
            copied = drain(held, run)
            self.assertEqual(run.wait(timeout=ns.GUARD_SECONDS), 0)
            self.assertEqual(copied, model.fixed_file(LARGE)[0], f"{len(copied)} bytes")


class AnotherProgramsFifo(unittest.TestCase):
    """A FIFO of another program's at the output path, whose reader quits mid-copy: the run
    ends in a write error, and the FIFO, which the run neither created nor could cut, stays."""

    def test_the_fifo_stays_after_a_failed_copy(self) -> None:
        with tempfile.TemporaryDirectory() as scratch:
            folder = Path(scratch)
            (folder / ns.INPUT_NAME).write_bytes(LARGE)
            os.mkfifo(folder / ns.OUTPUT_NAME)
            reader = os.open(folder / ns.OUTPUT_NAME, os.O_RDONLY | os.O_NONBLOCK)
            run = subprocess.Popen(ns.in_namespace(folder, [ns.binary()]),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   start_new_session=True, preexec_fn=ns.default_control_signals)
            self.addCleanup(run.wait)
            self.addCleanup(run.kill)
            self.addCleanup(run.stdout.close)
            # The input is read only once the output is open: the run is then writing the FIFO,
            # which it fills, unread, and waits there.
            try:
                wait_for_reading(self, run)
            finally:
                os.close(reader)
            console = run.stdout.read()
            self.assertEqual((run.wait(timeout=ns.GUARD_SECONDS), console),
                             (255, model.console_write_error()))
            self.assertEqual(describe(folder / ns.OUTPUT_NAME), "fifo")


class FileIdentity(unittest.TestCase):
    """The output is refused as the input's own file only when it is that file: an equal inode
    number on another file system is another file."""

    # The Mdb folder and the copy's folder on two fresh tmpfs, where the first file made gets
    # the same inode number; each file's device and inode are noted before the run, and the
    # copy is brought out after it.
    SCRIPT = ("mount -t tmpfs tmpfs /mnt && mkdir -p /mnt/c/VALTORIN/Mdb /mnt/other && "
              "mount -t tmpfs tmpfs /mnt/c/VALTORIN/Mdb && mount -t tmpfs tmpfs /mnt/other && "
              'cp "$1/input" /mnt/c/VALTORIN/Mdb/Mod347.txt && : >/mnt/other/copy && '
              "ln -s /mnt/other/copy /mnt/c/VALTORIN/Mdb/Mod347_ok.txt && "
              'stat -L -c "%d %i" /mnt/c/VALTORIN/Mdb/Mod347.txt /mnt/other/copy >"$1/ids" && '
              '{ "$2"; code=$?; cp /mnt/other/copy "$1/copy"; exit $code; }')

    def test_equal_inode_numbers_on_two_file_systems_are_two_files(self) -> None:
        with tempfile.TemporaryDirectory() as scratch:
            folder = Path(scratch)
            (folder / "input").write_bytes(SMALL)
            done = subprocess.run([*ns.UNSHARE_MOUNTS, "sh", "-c", self.SCRIPT, "sh", scratch,
                                   ns.binary()], stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=ns.GUARD_SECONDS, preexec_fn=ns.default_control_signals)
            ids = (folder / "ids").read_text().split()
            self.assertEqual(len(ids), 4, done.stderr)
            self.assertNotEqual(ids[0], ids[2], "the two files must lie on two file systems")
            self.assertEqual(ids[1], ids[3], "the two files must share their inode number")
            self.assertEqual(done.returncode, 0, done.stdout[-300:])
            self.assertEqual(done.stdout, model.console_success(model.fixed_file(SMALL)[1]))
            self.assertEqual((folder / "copy").read_bytes(), model.fixed_file(SMALL)[0])


def hold_fifo(test: unittest.TestCase, path: Path) -> int:
    """Makes PATH, the run's output, a FIFO that the test holds open: left unread, the run fills
    it and waits there with its copy under way, whatever its speed. Returns the test's end."""
    os.mkfifo(path)
    held = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    test.addCleanup(os.close, held)
    return held


def read_through(fd: int, text: bytes, run: subprocess.Popen) -> bytes:
    """What the run writes to FD, up to the end of the line that holds TEXT."""
    shown = b""
    deadline = time.monotonic() + ns.GUARD_SECONDS  # a guard against a hang, not a speed check
    while text not in shown or not shown.endswith(b"\r\n"):
        if not select.select([fd], [], [], max(0.0, deadline - time.monotonic()))[0]:
            raise AssertionError(f"no line with {text!r} after {ns.GUARD_SECONDS} s: {shown!r}")
        chunk = os.read(fd, 1)
        if not chunk:
            raise AssertionError(f"the run ended ({run.poll()}) before {text!r}: {shown!r}")
        shown += chunk
    return shown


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


def tools_unavailable() -> str | None:
    """Why a loop device inside the namespace, or gdb, cannot be had here, or None."""
    if shutil.which("gdb") is None:
        return "gdb is not installed"
    return loop_device_unavailable()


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
    sys.exit(ns.run_suite("hostile_conditions_test", __doc__, tools_unavailable))
