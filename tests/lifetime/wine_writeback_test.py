#!/usr/bin/env python3
"""quibrel.exe under Wine writing its copy to a disk that reports a loss only when the data is
written back: an ext4 file system on a loop device whose 3 MB image lies sparse on a 1 MB
tmpfs. The copy must be flushed to storage before "listo para la AEAT", and a flush that fails
is a write error that leaves no partial copy. The same disk with room to spare takes a whole
copy. And a copy that fails part way where it cannot be removed (a file bound over the output
path) is left empty.

  wine_writeback_test.py EXE --prefix DIR

Runs in a private mount namespace, where the prefix's wineserver is started afresh and stopped
at the end, and the loop device is detached with the file system. Where the namespace or a
loop device cannot be made here, it cannot run (tests/support/cannot_run.py).
"""

import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
import hostile_conditions_test as hostile  # noqa: E402
import wine_namespace  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import model  # noqa: E402
import run_e2e  # noqa: E402

DISK_COPY = Path("/mnt/disk/copy")
HELD_COPY = Path("/mnt/held/copy")


@dataclass
class Case:
    name: str
    input: bytes
    code: int
    console: bytes
    left: bytes  # what the file the output path names must hold afterwards
    # The output a file bound over Mod347_ok.txt, which the run cannot remove (a mount point),
    # written under a file-size limit that the copy exceeds; else a link to the writeback disk.
    bound: bool = False


CASES = [
    Case("flushed_to_ext4", hostile.SMALL, 0,
         model.console_success(model.fixed_file(hostile.SMALL)[1]),
         model.fixed_file(hostile.SMALL)[0]),
    Case("loss_at_writeback", hostile.LARGE, 255, model.console_write_error(), b""),
    # The incomplete copy is emptied before its removal is tried: where the removal fails, an
    # empty file remains, never a partial copy.
    Case("unremovable_copy_left_empty", hostile.LARGE, 255, model.console_write_error(), b"",
         bound=True),
]


def shell(command: str) -> None:
    subprocess.run(["sh", "-c", command], check=True, stdout=subprocess.DEVNULL)


def prepare_output(box, case: Case, output: Path):
    """Puts the case's output in place; returns the file it names, what the run starts with
    (None, or the file-size limit) and the shell commands that take it away again."""
    if case.bound:
        shell("mount -t tmpfs tmpfs /mnt && mkdir /mnt/held && "
              f"printf 'copia anterior\\r\\n' >{HELD_COPY}")
        output.write_bytes(b"")
        shell(f"mount --bind {HELD_COPY} '{output}'")
        return HELD_COPY, box.fill_disk(None), f"umount '{output}' && umount -R /mnt"
    output.symlink_to(DISK_COPY)
    shell("mount -t tmpfs tmpfs /mnt && " + hostile.WRITEBACK_DISK)
    return DISK_COPY, None, hostile.UNMOUNT_DISK + " && umount -R /mnt"


def run_case(box, case: Case, scratch: Path) -> list[str]:
    folder = box.drive / "VALTORIN" / "Mdb"
    folder.mkdir(parents=True)
    (folder / "Mod347.txt").write_bytes(case.input)
    target, preexec, take_away = prepare_output(box, case, folder / "Mod347_ok.txt")
    try:
        with open(scratch / f"{case.name}.stdout", "wb") as out:
            done = subprocess.run(box.command([]), stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.PIPE, env=box.environment(),
                                  timeout=run_e2e.RUN_LIMIT_SECONDS, preexec_fn=preexec)
        faults = []
        if done.returncode != case.code:
            faults.append(f"exit code {done.returncode}, expected {case.code}")
        got = (scratch / f"{case.name}.stdout").read_bytes()
        if got != case.console:
            faults.append("console: " + run_e2e.first_difference(got, case.console))
        # Wine's DeleteFile removes the file a symbolic link names, so a lost copy may be gone.
        held = target.read_bytes() if target.exists() else (b"" if case.code else None)
        if held != case.left:
            faults.append(f"the file the output names holds "
                          f"{None if held is None else len(held)} bytes, expected {len(case.left)}")
        if (folder / "Mod347.txt").read_bytes() != case.input:
            faults.append("Mod347.txt changed")
        return faults
    finally:
        shell(take_away)
        box.end_case()


def run_inside(exe: str, prefix: str) -> int:
    box = run_e2e.WineSandbox(exe, prefix)
    failed = 0
    try:
        for case in CASES:
            box.begin_case()
            with tempfile.TemporaryDirectory() as scratch:
                faults = run_case(box, case, Path(scratch))
            print(f"{'FAIL' if faults else 'ok  '} wine {case.name}")
            for fault in faults:
                print(f"       {fault}")
            failed += bool(faults)
    finally:
        box.finish()  # the wineserver started in this namespace ends with it
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(wine_namespace.main("wine_writeback_test", __doc__, run_inside,
                                 hostile.loop_device_unavailable))
