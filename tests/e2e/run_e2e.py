#!/usr/bin/env python3
"""Runs the real quibrel binary on every end-to-end case and compares it byte for byte with the
reference model: console bytes, exit code, and what stands in C:\\VALTORIN\\Mdb afterwards.

  run_e2e.py --linux BINARY [--examples DIR]
      Each case runs in a private mount namespace with a fresh tmpfs on /mnt, so the input sits
      at /mnt/c/VALTORIN/Mdb/Mod347.txt and nothing of the machine is touched. Without a
      private mount namespace the suite cannot run (tests/support/cannot_run.py: skipped, or
      failed under continuous integration).
  run_e2e.py --wine EXE --prefix DIR [--examples DIR]
      The cases the Windows test bundle cannot run (they need a Linux view of the files) run
      under Wine in the given prefix (created on first use); files in DIR/drive_c/VALTORIN/Mdb.
      The prefix's wineserver is stopped at the end. Every other case runs in the bundle.
"""

import argparse
import dataclasses
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
import cases as C  # noqa: E402
import model  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import wine_console  # noqa: E402
from cannot_run import cannot_run  # noqa: E402

# The loader of the build's own processor width (the 32-bit build sets it).
WINE = os.environ.get("QUIBREL_WINE", "/usr/lib/wine/wine64")
WINESERVER = "/usr/lib/wine/wineserver"
RUN_LIMIT_SECONDS = 300  # a guard against a hanging run, not a speed check
# A run never holds a line whole: far less than the input's long line, whatever the system's
# own share of the process (Wine's included).
MOST_RESIDENT_KIB = 256 << 10


@dataclasses.dataclass(frozen=True)
class SparseInput:
    """An input larger than its disk space: a head line, then a later line of `hole` NUL bytes
    that lies in the file as a hole, then the last lines. Past 4 GiB, its size and the count of
    bytes read no longer fit 32 bits, and its long line no longer fits a 32-bit address space."""

    head: bytes
    hole: int
    tail: bytes

    def size(self) -> int:
        return len(self.head) + self.hole + len(self.tail)

    def write(self, path: Path) -> None:
        with open(path, "wb") as file:
            file.write(self.head)
            file.seek(self.hole, os.SEEK_CUR)
            file.write(self.tail)

    def same_records(self) -> bytes:
        """A small input with the same lines after the rewrite: a later line keeps only its
        first 299 bytes, so 300 NUL bytes stand for the hole."""
        return self.head + b"\0" * 300 + self.tail


# The long line crosses 4 GiB at no read boundary; the input's end is checked against a size
# above 2^32.
LARGE = [
    C.Case("line_over_4_gib", SparseInput(b"1347HEAD\r\n", (4 << 30) + 12345, b"\r\nlast\r\n")),
]


class LinuxSandbox:
    """The C: drive is /mnt/c on a tmpfs mounted afresh for every case."""

    name = "linux"

    def __init__(self, binary: str):
        self.binary = binary
        self.drive = Path("/mnt/c")

    def begin_case(self) -> None:
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/mnt"], check=True)
        if os.listdir("/mnt"):
            sys.exit("e2e: /mnt is not a fresh tmpfs; refusing to go on")

    def end_case(self) -> None:
        subprocess.run(["umount", "-R", "/mnt"], check=True)

    def command(self, args: list[str]) -> list[str]:
        return [self.binary, *args]

    def fill_disk(self, output: Path):
        """Every write to the output fails as on a full disk; nothing to do in the run itself."""
        output.symlink_to("/dev/full")
        return None

    def full_disk_file(self):
        """A file on a 64 KiB tmpfs outside the Mdb folder, and no limit on the run."""
        disk = self.drive / "VALTORIN" / "full"
        disk.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(disk)], check=True)
        return disk / "copy.txt", None

    def environment(self) -> dict:
        return dict(os.environ)

    def finish(self) -> None:
        pass


class WineSandbox:
    """The C: drive is the prefix's drive_c; the Mdb folder is emptied for every case."""

    name = "wine"

    def __init__(self, exe: str, prefix: str):
        self.exe = exe
        self.prefix = Path(prefix).resolve()
        self.drive = self.prefix / "drive_c"
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        wine_console.ensure_prefix(self.prefix, self.env)
        # One server for every case, started afresh here so that no run's limits apply to it,
        # and its services with it: they outlive the first run and would hold its stderr open.
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-k"], env=self.env, timeout=60, **quiet)
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=120, **quiet)
        subprocess.run([WINESERVER, "-p"], env=self.env, check=True, timeout=60, **quiet)
        subprocess.run([WINE, "cmd", "/c", "exit"], env=self.env, timeout=300, **quiet)

    def begin_case(self) -> None:
        shutil.rmtree(self.drive / "VALTORIN", ignore_errors=True)

    def end_case(self) -> None:
        shutil.rmtree(self.drive / "VALTORIN", ignore_errors=True)

    def command(self, args: list[str]) -> list[str]:
        return [WINE, self.exe, *args]

    def fill_disk(self, output: Path):
        """Wine refuses to delete a link to a device, so the full disk is a file size limit on
        the run instead, as large as the run's messages: those, in a file of their own, fit,
        and the output fails part way, a plain file that the program can remove."""
        del output
        room = len(model.console_write_error())  # the messages fit, the output does not

        def limit_file_size() -> None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (room, room))

        return limit_file_size

    def full_disk_file(self):
        """A file outside the Mdb folder; the disk fills through the run's file-size limit."""
        return self.drive / "VALTORIN" / "copy.txt", self.fill_disk(None)

    def environment(self) -> dict:
        return self.env

    def finish(self) -> None:
        subprocess.run([WINESERVER, "-k"], env=self.env, check=False)
        subprocess.run([WINESERVER, "-w"], env=self.env, check=False, timeout=120)


def place(path: Path, what) -> None:
    """Puts bytes, a directory, a FIFO or a link to /proc/self/mem at `path`."""
    if what == C.ABSENT:
        return
    if isinstance(what, bytes):
        path.write_bytes(what)
    elif isinstance(what, SparseInput):
        what.write(path)
    elif what == C.DIRECTORY:
        path.mkdir()
    elif what == C.FIFO:
        os.mkfifo(path)
    elif what == C.PROC_MEM:
        path.symlink_to("/proc/self/mem")
    else:
        raise ValueError(what)


def first_difference(got: bytes, want: bytes) -> str:
    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    return (f"{len(got)} bytes, expected {len(want)}; first difference at byte {at}: "
            f"got {got[max(0, at - 20):at + 20]!r}, expected {want[max(0, at - 20):at + 20]!r}")


def expected_after(case: C.Case, expected_output: bytes | None) -> tuple[int, bytes, object]:
    """Exit code, console bytes, and what must stand at Mod347_ok.txt after the run."""
    if case.expect == C.OK:
        fixed, count = model.fixed_file(case.input)
        return 0, model.console_success(count), expected_output or fixed
    if case.expect == C.OPEN_INPUT:
        return 255, model.console_open_error(model.INPUT_PATH), case.output
    if case.expect == C.OPEN_OUTPUT:
        left = case.input if case.output == C.HARD_LINK_TO_INPUT else case.output
        return 255, model.console_open_error(model.OUTPUT_PATH), left
    if case.expect == C.READ_ERROR:
        return 255, model.console_read_error(), C.ABSENT
    return 255, model.console_write_error(), C.ABSENT


def describe(path: Path) -> object:
    """What stands at `path`: bytes for a file, else one of the kinds of `cases`."""
    if path.is_symlink():
        return f"symlink to {os.readlink(path)}"
    if not path.exists():
        return C.ABSENT
    if path.is_dir():
        return C.DIRECTORY
    return path.read_bytes()


def check_folder(case: C.Case, folder: Path, want_output) -> list[str]:
    faults = []
    if case.no_folder:
        return [] if not folder.exists() else ["the Mdb folder was created"]
    got = describe(folder / "Mod347_ok.txt")
    if case.output == C.LINK_ON_FULL_DISK:
        # No partial copy may remain, neither at the link nor in the file it named. Wine's
        # DeleteFile removes the file a symbolic link names and leaves the link.
        target = folder.parent / ("full/copy.txt" if (folder.parent / "full").exists()
                                  else "copy.txt")
        if describe(target) not in (C.ABSENT, b""):
            faults.append(f"the linked file holds {target.stat().st_size} bytes, expected none")
        if got == f"symlink to {target}":
            want_output = got
    if case.output == C.DEV_FULL and got == C.DEV_FULL:
        # On Linux the full disk is a link to /dev/full: a device holds no copy that the run
        # created or cut, so the link stays. Under Wine it is a file-size limit: the copy goes.
        want_output = got
    if got != want_output:
        if isinstance(got, bytes) and isinstance(want_output, bytes):
            faults.append("Mod347_ok.txt: " + first_difference(got, want_output))
        else:
            shown = lambda v: f"{len(v)} bytes" if isinstance(v, bytes) else v
            faults.append(f"Mod347_ok.txt is {shown(got)}, expected {shown(want_output)}")
    if isinstance(case.input, bytes) and (folder / "Mod347.txt").read_bytes() != case.input:
        faults.append("Mod347.txt changed")
    if isinstance(case.input, SparseInput) and (
            (folder / "Mod347.txt").stat().st_size != case.input.size()):
        faults.append("Mod347.txt changed size")
    names = sorted(os.listdir(folder))
    wanted = sorted(["Mod347.txt"] * (case.input != C.ABSENT)
                    + ["Mod347_ok.txt"] * (want_output != C.ABSENT))
    if names != wanted:
        faults.append(f"folder holds {names}, expected {wanted}")
    return faults


def run_measured(command: list[str], **options) -> tuple[int | None, int]:
    """Runs COMMAND with no standard input; its exit code (None when it had to be stopped after
    RUN_LIMIT_SECONDS) and its peak resident memory in KiB."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, **options)
    stopped = threading.Event()

    def stop() -> None:
        stopped.set()
        process.kill()

    guard = threading.Timer(RUN_LIMIT_SECONDS, stop)
    guard.start()
    try:
        _, status, usage = os.wait4(process.pid, 0)
    finally:
        guard.cancel()
    process.returncode = os.waitstatus_to_exitcode(status)
    return (None if stopped.is_set() else process.returncode), usage.ru_maxrss


def run_case(box, case: C.Case, expected_output: bytes | None, scratch: Path) -> list[str]:
    folder = box.drive / "VALTORIN" / "Mdb"
    preexec = None
    if not case.no_folder:
        folder.mkdir(parents=True)
        place(folder / "Mod347.txt", case.input)
        if case.output == C.DEV_FULL:
            preexec = box.fill_disk(folder / "Mod347_ok.txt")
        elif case.output == C.LINK_ON_FULL_DISK:
            target, preexec = box.full_disk_file()
            target.write_bytes(b"old copy\r\n")
            (folder / "Mod347_ok.txt").symlink_to(target)
        elif case.output == C.HARD_LINK_TO_INPUT:
            os.link(folder / "Mod347.txt", folder / "Mod347_ok.txt")
        elif case.output == C.SYMLINK_TO_INPUT:
            (folder / "Mod347_ok.txt").symlink_to("Mod347.txt")
        else:
            place(folder / "Mod347_ok.txt", case.output)
    console = scratch / f"{case.name}.stdout"
    stderr = scratch / f"{case.name}.stderr"
    with open(console, "wb") as out, open(stderr, "wb") as err:
        returncode, resident_kib = run_measured(box.command(case.args), stdout=out, stderr=err,
                                                env=box.environment(), cwd=scratch,
                                                preexec_fn=preexec)
    if returncode is None:
        return [f"no end after {RUN_LIMIT_SECONDS} s"]
    model_case = case
    if isinstance(case.input, SparseInput):
        model_case = dataclasses.replace(case, input=case.input.same_records())
    code, want_console, want_output = expected_after(model_case, expected_output)
    faults = []
    if returncode != code:
        faults.append(f"exit code {returncode}, expected {code}; stderr "
                      f"{stderr.read_bytes()[-2000:]!r}")
    if resident_kib > MOST_RESIDENT_KIB:
        faults.append(f"the run held {resident_kib} KiB at its peak, more than "
                      f"{MOST_RESIDENT_KIB} KiB")
    got_console = console.read_bytes()
    if got_console != want_console:
        faults.append("console: " + first_difference(got_console, want_console))
    return faults + check_folder(case, folder, want_output)


def sample_case(examples: str) -> tuple[C.Case, bytes]:
    """The bundled sample export, with the output shipped beside it."""
    sample = Path(examples)
    return (C.Case("bundled_sample", (sample / "Mod347.txt").read_bytes()),
            (sample / "Mod347_ok.txt").read_bytes())


def windows_bundle_cases(examples: str | None) -> list[tuple[C.Case, bytes | None]]:
    """The cases the Windows test bundle runs on Windows itself (tests/e2e/bundle_cases.py)."""
    chosen = [(c, None) for c in C.FIXTURES + C.SPECIAL if c.in_windows_bundle()]
    return chosen + ([sample_case(examples)] if examples else [])


def all_cases(box, examples: str | None) -> list[tuple[C.Case, bytes | None]]:
    """Under Wine only what the Windows test bundle cannot run, which its own suite runs as a
    Windows user would (tests/bundle/bundle_wine_test.py): no case runs twice under Wine. On
    Linux every case but those of Windows share modes."""
    large = [(c, None) for c in LARGE]
    if box.name == "wine":
        return [(c, None) for c in C.FIXTURES + C.SPECIAL
                if not c.linux_only and not c.in_windows_bundle()] + large
    chosen = [(c, None) for c in C.FIXTURES + C.SPECIAL if not c.held and not c.held_run]
    return chosen + large + ([sample_case(examples)] if examples else [])


def run_all(box, examples: str | None) -> int:
    failed = 0
    with tempfile.TemporaryDirectory(prefix="quibrel-e2e-") as scratch:
        try:
            for case, expected_output in all_cases(box, examples):
                box.begin_case()
                try:
                    faults = run_case(box, case, expected_output, Path(scratch))
                finally:
                    box.end_case()
                print(f"{'FAIL' if faults else 'ok  '} {box.name} {case.name}")
                for fault in faults:
                    print(f"       {fault}")
                failed += bool(faults)
        finally:
            box.finish()
    print(f"{failed} case(s) failed" if failed else "all cases passed")
    return 1 if failed else 0


def enter_namespace() -> int:
    """Re-runs this script in a private mount namespace, or reports that the suite cannot
    run here."""
    probe = ["unshare", "-m", "--propagation", "private", "sh", "-c",
             "mount -t tmpfs tmpfs /mnt"]
    try:
        done = subprocess.run(probe, capture_output=True, text=True)
    except OSError as error:
        return cannot_run("e2e_linux", f"no private mount namespace: {error}")
    if done.returncode != 0:
        said = done.stderr.strip().splitlines()
        return cannot_run("e2e_linux", f"no private mount namespace (needs root): "
                          f"{' '.join(probe[:4])} failed ({done.returncode})"
                          + (f": {said[-1]}" if said else ""))
    inner = ["unshare", "-m", "--propagation", "private", sys.executable, __file__,
             *sys.argv[1:], "--inside-namespace"]
    return subprocess.run(inner).returncode


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux", metavar="BINARY")
    parser.add_argument("--wine", metavar="EXE")
    parser.add_argument("--prefix", help="Wine prefix for --wine")
    parser.add_argument("--examples", help="folder with Mod347.txt and Mod347_ok.txt")
    parser.add_argument("--inside-namespace", action="store_true", help=argparse.SUPPRESS)
    opts = parser.parse_args()
    if opts.linux:
        if not opts.inside_namespace:
            return enter_namespace()
        return run_all(LinuxSandbox(os.path.abspath(opts.linux)), opts.examples)
    if opts.wine and opts.prefix:
        return run_all(WineSandbox(os.path.abspath(opts.wine), opts.prefix), opts.examples)
    parser.error("give --linux BINARY, or --wine EXE with --prefix DIR")
    return 2


if __name__ == "__main__":
    sys.exit(main())
