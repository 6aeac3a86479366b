#!/usr/bin/env python3
"""The real Linux binary where the kernel gives no lease to guard its input: a run by a user who
does not own the export (a colleague's run over the accounting program's file), and files on a
FUSE mount (bindfs), whose files change beneath it. Each run must end either in a complete copy
or in an error without a copy that could be filed, and never remove another program's file.

  watched_files_test.py BINARY

Every run is in a private mount namespace. Where that namespace, a loop device inside it, or
bindfs cannot be had here, the suite cannot run (tests/support/cannot_run.py).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
import namespace_run as ns  # noqa: E402
import hostile_conditions_test as hc  # noqa: E402
from held_run import HeldRun  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import model  # noqa: E402

MDB = hc.MDB
NOBODY = "setpriv --reuid=65534 --regid=65534 --clear-groups"
# A user of its own for the run whose inotify instances are used up: the limit is per user, and
# no other program runs as this one.
WATCHLESS_USER = 64347
WATCHLESS = f"setpriv --reuid={WATCHLESS_USER} --regid={WATCHLESS_USER} --clear-groups"

# Uses up the inotify instances of the user it runs as, then starts ARGV[1:] with them open.
USE_UP_WATCHES = """
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
held = 0
while libc.inotify_init1(0) >= 0:
    held += 1
if ctypes.get_errno() != 24 or held == 0:  # EMFILE: the per-user limit
    sys.exit(f"inotify instances not used up: errno {ctypes.get_errno()} after {held}")
os.execvp(sys.argv[1], sys.argv[1:])
"""

# The Mdb folder on the namespace's own file system (MOUNT puts another there), the input
# copied in as root's (readable by all, writable by root alone), the output a link to a FIFO of
# the test's, and the binary copied to the namespace's tmpfs, where another user can run it.
# START runs it, as $Q.
OTHER_USER_RUN = ('mount -t tmpfs tmpfs /mnt && mkdir -p {mdb} && {mount}'
                  'cp "$1/input" {mdb}/Mod347.txt && chmod 644 {mdb}/Mod347.txt && '
                  'ln -s "$1/out.fifo" {mdb}/Mod347_ok.txt && cp "$2" /mnt/quibrel && '
                  'chmod 755 /mnt/quibrel && Q=/mnt/quibrel && {start}')


class OtherUserRun(hc.MidReadRun):
    """A MidReadRun by a user who does not own the input, who gets no lease on it."""

    def __init__(self, test: unittest.TestCase, folder: Path, data: bytes, mount: str = "",
                 start: str = f'exec {NOBODY} "$Q"'):
        folder.chmod(0o755)
        (folder / "input").write_bytes(data)
        self.held = hc.hold_fifo(test, folder / "out.fifo")
        (folder / "out.fifo").chmod(0o666)
        script = OTHER_USER_RUN.format(mdb=MDB, mount=mount, start=start)
        self.run = subprocess.Popen([*ns.UNSHARE_MOUNTS, "sh", "-c", script, "sh", str(folder),
                                     ns.binary()], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, start_new_session=True,
                                    preexec_fn=ns.default_control_signals)
        test.addCleanup(self.run.wait)
        test.addCleanup(self.run.kill)
        test.addCleanup(self.run.stdout.close)
        self.test = test


def pwrite_same_size(path: Path, read: int) -> bool:
    fd, met = hc.open_breaking_lease(path, os.O_WRONLY)
    os.pwrite(fd, hc.REWRITTEN, 0)
    os.close(fd)
    return met


def same_second_changes(test: unittest.TestCase, change) -> None:
    """Runs by another user on whole-second time stamps, CHANGE made during the read: each is
    refused, and at least one change came within the second of the export's copy, where the
    size and change time alone cannot tell it (a run that crossed into the next second does
    not count)."""
    shown = 0
    for attempt in range(hc.COARSE_ATTEMPTS):
        with test.subTest(attempt=attempt), tempfile.TemporaryDirectory() as scratch:
            run = OtherUserRun(test, Path(scratch), hc.LARGE, hc.COARSE_EXT4)
            path = run.input_path()
            before = path.stat()
            met_lease = change(path, run.wait_for_reading())
            after = path.stat()
            test.assertEqual(after.st_size, before.st_size)
            shown += after.st_ctime_ns == before.st_ctime_ns
            copied, code, console = run.finish()
            test.assertEqual((code, console), (255, model.console_read_error()),
                             f"{len(copied)} bytes copied")
            test.assertFalse(met_lease, "a lease was held by a user who does not own the file")
        if shown == hc.COARSE_RUNS:
            return
    test.fail(f"only {shown} of {hc.COARSE_ATTEMPTS} changes came within the export's second")


class RunByAnotherUser(unittest.TestCase):
    """The export is root's, the run nobody's: the run gets no lease, and watches the file."""

    def test_a_same_second_pwrite_is_a_read_error(self) -> None:
        same_second_changes(self, pwrite_same_size)

    def test_a_mapping_written_and_dropped_during_the_read_is_a_read_error(self) -> None:
        same_second_changes(self, hc.rewrite_through_a_mapping)

    def test_a_chmod_by_the_owner_during_the_read_is_no_change(self) -> None:
        with tempfile.TemporaryDirectory() as scratch:
            run = OtherUserRun(self, Path(scratch), hc.LARGE)
            path = run.input_path()
            run.wait_for_reading()
            before = path.stat().st_ctime_ns
            os.chmod(path, 0o604)  # from 644: still readable by the run's user
            self.assertNotEqual(path.stat().st_ctime_ns, before, "the change time stayed")
            copied, code, console = run.finish()
            fixed, count = model.fixed_file(hc.LARGE)
            self.assertEqual((code, console), (0, model.console_success(count)))
            self.assertEqual(copied, fixed, f"{len(copied)} bytes copied")

    def test_without_a_watch_to_be_had_the_run_goes_on(self) -> None:
        """The user's inotify instances used up: the run falls back to the size and change
        time, and an undisturbed copy is complete."""
        start = f'exec {WATCHLESS} {sys.executable} -c "$USE_UP" "$Q"'
        with tempfile.TemporaryDirectory() as scratch:
            os.environ["USE_UP"] = USE_UP_WATCHES
            self.addCleanup(os.environ.pop, "USE_UP", None)
            run = OtherUserRun(self, Path(scratch), hc.LARGE, start=start)
            run.wait_for_reading()
            self.assertEqual(inotify_instances(run.run.pid), 0, "the run watches its input")
            copied, code, console = run.finish()
            fixed, count = model.fixed_file(hc.LARGE)
            self.assertEqual((code, console), (0, model.console_success(count)),
                             f"{len(copied)} bytes copied")
            self.assertEqual(copied, fixed)


# The Mdb folder a bindfs mount (OPTIONS) of /mnt/beneath, where the test changes the files
# beneath the mount; bindfs runs in the run's session, which the test ends afterwards. The input
# is copied in, and the output is SETUP's.
FUSE_RUN = ('mount -t tmpfs tmpfs /mnt && mkdir -p /mnt/beneath {mdb} && '
            'cp "$1/input" /mnt/beneath/Mod347.txt && {setup} && '
            '{{ bindfs -f {options} /mnt/beneath {mdb} </dev/null >/dev/null 2>&1 & }} && '
            'while ! mountpoint -q {mdb}; do sleep 0.01; done && {start}')
BENEATH = "/mnt/beneath"


def fuse_script(options: str, setup: str, start: str = 'exec "$2"') -> str:
    return FUSE_RUN.format(mdb=MDB, options=options, setup=setup, start=start)


class FuseMidReadRun(hc.MidReadRun):
    """A run whose input lies on a read-only bindfs mount, held mid-read by its output, a FIFO
    of the test's that a link beneath the mount names."""

    def __init__(self, test: unittest.TestCase, folder: Path, data: bytes):
        (folder / "input").write_bytes(data)
        self.held = hc.hold_fifo(test, folder / "out.fifo")
        script = fuse_script("-o ro", f'ln -s "$1/out.fifo" {BENEATH}/Mod347_ok.txt')
        self.run = subprocess.Popen([*ns.UNSHARE_MOUNTS, "sh", "-c", script, "sh", str(folder),
                                     ns.binary()], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, start_new_session=True,
                                    preexec_fn=ns.default_control_signals)
        test.addCleanup(end_session, self.run)
        test.addCleanup(self.run.stdout.close)
        self.test = test

    def beneath(self, name: str) -> Path:
        return Path(f"/proc/{self.run.pid}/root{BENEATH}/{name}")


def end_session(run: subprocess.Popen) -> None:
    """Ends what is left of the run's session (bindfs, which then unmounts), and the run."""
    try:
        os.killpg(run.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    run.wait()


def bindfs_of(session: int) -> int:
    """The process id of the bindfs of the run's SESSION, once the run has started."""
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)
            if fields[0].endswith("(bindfs") and int(fields[1].split()[3]) == session:
                return int(stat.parent.name)
        except (OSError, IndexError, ValueError):
            pass
    raise AssertionError("no bindfs in the run's session")


def holds_lease(pid: int) -> bool:
    """True when process PID holds a lease now (/proc/locks)."""
    return any(" LEASE " in line and f" {pid} " in line
               for line in Path("/proc/locks").read_text().splitlines())


class FilesOnFuse(unittest.TestCase):
    """bindfs, a FUSE file system: a write beneath the mount breaks no lease and wakes no
    watch, and the kernel reports what it kept of the file's attributes for about a second."""

    def test_an_input_rewritten_beneath_the_mount_is_a_read_error(self) -> None:
        """The same size, and the lease that bindfs grants still held: neither alone can tell."""
        with tempfile.TemporaryDirectory() as scratch:
            run = FuseMidReadRun(self, Path(scratch), hc.LARGE)
            run.wait_for_reading()
            beneath = run.beneath(ns.INPUT_NAME)
            size = beneath.stat().st_size
            fd = os.open(beneath, os.O_WRONLY)
            os.pwrite(fd, hc.REWRITTEN, 0)
            os.close(fd)
            self.assertEqual(beneath.stat().st_size, size)
            self.assertTrue(holds_lease(run.run.pid), "no lease held, or it broke")
            copied, code, console = run.finish()
            self.assertEqual((code, console), (255, model.console_read_error()),
                             f"{len(copied)} bytes copied")

    def test_an_undisturbed_run_is_complete(self) -> None:
        with tempfile.TemporaryDirectory() as scratch:
            folder = Path(scratch)
            (folder / "input").write_bytes(hc.LARGE)
            script = fuse_script("", ":", '"$2"; code=$?; cp /mnt/beneath/Mod347_ok.txt "$1/copy"'
                                 '; exit $code')
            run = subprocess.Popen([*ns.UNSHARE_MOUNTS, "sh", "-c", script, "sh", scratch,
                                    ns.binary()], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, start_new_session=True,
                                   preexec_fn=ns.default_control_signals)
            self.addCleanup(end_session, run)
            console = run.stdout.read()
            run.stdout.close()
            fixed, count = model.fixed_file(hc.LARGE)
            self.assertEqual((run.wait(timeout=ns.GUARD_SECONDS), console),
                             (0, model.console_success(count)))
            self.assertEqual((folder / "copy").read_bytes(), fixed)

    def test_an_output_renamed_over_beneath_the_mount_is_neither_trusted_nor_removed(self):
        """Another program renames its own file over the output beneath the mount while the run
        holds it open: a run that would end well says so no more, one that fails (a file-size
        limit) does not remove that file."""
        other = b"otro programa\r\n"
        cases = [("ending_well", "", model.console_write_error()),
                 ("failing", "ulimit -f 100 && ", model.console_write_error())]
        for name, limit, expected in cases:
            with self.subTest(name), ns.local_scratch_folder() as scratch:
                folder = Path(scratch)
                (folder / "input").write_bytes(hc.LARGE)
                script = fuse_script("", ":", f'{limit}exec "$2"')
                run = HeldRun([*ns.UNSHARE_MOUNTS, "sh", "-c", script, "sh", scratch,
                               ns.binary()], len(model.console_opening()), ns.GUARD_SECONDS,
                              preexec_fn=ns.default_control_signals)
                self.addCleanup(run.close)
                self.addCleanup(end_session, run.run)
                # Through bindfs, which outlives the run and keeps its namespace.
                beneath = Path(f"/proc/{bindfs_of(run.run.pid)}/root{BENEATH}")
                (beneath / "otro.txt").write_bytes(other)
                os.rename(beneath / "otro.txt", beneath / ns.OUTPUT_NAME)
                code, console = run.finish()
                self.assertEqual((code, console), (255, expected))
                self.assertEqual((beneath / ns.OUTPUT_NAME).read_bytes(), other)


# Touches the input right before the run opens it, so that the version found at the open is
# of this second; cuts it short before the run's second read and grows it back to its old size
# as soon as that read has found the end. Prints the change time at the touch and at the end
# (whole seconds).
CUT_AND_GROW = """\
set pagination off
set confirm off
set startup-with-shell off
python
import os
class Grow(gdb.FinishBreakpoint):
    def stop(self):
        os.system("truncate -s {size} {path} && stat -c 'AFTER %Z' {path}")
        return False
class Touch(gdb.Breakpoint):
    def stop(self):
        Grow(gdb.newest_frame(), internal=True).delete()  # symbols read before the touch
        os.system("touch {path} && stat -c 'BEFORE %Z' {path}")
        self.enabled = False
        return False
class Cut(gdb.Breakpoint):
    hits = 0
    def stop(self):
        self.hits += 1
        if self.hits == 2:
            os.system("truncate -s 100 {path}")
            Grow(gdb.newest_frame(), internal=True)
            self.enabled = False
        return False
Touch("quibrel::platform::open_regular_file_for_reading")
Cut("quibrel::platform::read_bytes")
end
run
"""
# The run by a user whose watches are used up, under gdb, on whole-second time stamps; the
# input is writable by that user (it does not own it) so that gdb's shell can change it.
CUT_AND_GROW_RUN = ('mount -t tmpfs tmpfs /mnt && mkdir -p {mdb} && {mount}'
                    'chmod 777 {mdb} && cp "$1/input" {mdb}/Mod347.txt && '
                    'chmod 666 {mdb}/Mod347.txt && cp "$2" /mnt/quibrel && chmod 755 /mnt/quibrel '
                    '&& cd {mdb} && exec {user} {python} -c "$USE_UP" gdb -nx -batch '
                    '-x "$1/cut.gdb" --args /mnt/quibrel')


class CutAndGrownBack(unittest.TestCase):
    """Without a lease or a watch, on whole-second time stamps: an input cut short during the
    read and grown back to its old size within the second keeps its size and change time. Only
    the bytes read, fewer than the size found at the open, show that the copy is short."""

    def test_a_short_read_is_a_read_error_though_the_version_is_back(self) -> None:
        path = f"{MDB}/{ns.INPUT_NAME}"
        for attempt in range(hc.COARSE_ATTEMPTS):
            with self.subTest(attempt=attempt), tempfile.TemporaryDirectory() as scratch:
                folder = Path(scratch)
                folder.chmod(0o755)
                (folder / "input").write_bytes(hc.LARGE)
                (folder / "cut.gdb").write_text(CUT_AND_GROW.format(path=path,
                                                                    size=len(hc.LARGE)))
                script = CUT_AND_GROW_RUN.format(mdb=MDB, mount=hc.COARSE_EXT4, user=WATCHLESS,
                                                 python=sys.executable)
                done = subprocess.run([*ns.UNSHARE_MOUNTS, "sh", "-c", script, "sh", scratch,
                                       ns.binary()], stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=ns.GDB_GUARD_SECONDS,
                                      preexec_fn=ns.default_control_signals,
                                      env=dict(os.environ, **ns.GDB_ENVIRONMENT, HOME=scratch,
                                               USE_UP=USE_UP_WATCHES))
                times = [line.split()[1] for line in done.stdout.decode().splitlines()
                         if line.startswith(("BEFORE ", "AFTER "))]
                self.assertEqual(len(times), 2, f"never cut and grown: {done.stdout[-800:]} {done.stderr[-800:]}")
                # gdb's lines, and the times, stand among the run's messages.
                self.assertIn(b"ERROR: reading file C:\\VALTORIN\\Mdb\\Mod347.txt\r\n",
                              done.stdout)
                self.assertNotIn(b"listo para la AEAT", done.stdout)
                self.assertIn(b"exited with code 0377]", done.stdout)
            if times[0] == times[1]:
                return
        self.fail(f"no cut and growth within one second in {hc.COARSE_ATTEMPTS} runs")


def inotify_instances(pid: int) -> int:
    """How many inotify instances process PID has open, beyond those it was started with (the
    run's own are close-on-exec: the inherited ones are the helper's and not counted)."""
    count = 0
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            if os.readlink(fd) == "anon_inode:inotify" and \
                    "flags:\t02" in (Path(f"/proc/{pid}/fdinfo") / fd.name).read_text():
                count += 1
        except OSError:
            pass
    return count


def unavailable() -> str | None:
    if shutil.which("bindfs") is None:
        return "bindfs is not installed"
    if shutil.which("gdb") is None:
        return "gdb is not installed"
    return hc.loop_device_unavailable()


if __name__ == "__main__":
    sys.exit(ns.run_suite("watched_files_test", __doc__, unavailable))
