#!/usr/bin/env python3
"""quibrel.exe under Wine writing its copy to a disk that reports a loss only when the data is
written back: an ext4 file system on a loop device whose 3 MB image lies sparse on a 1 MB
tmpfs. The copy must be flushed to storage before "listo para la AEAT", and a flush that fails
is a write error that leaves no partial copy. The same disk with room to spare takes a whole
copy.

  wine_writeback_test.py EXE --prefix DIR

Runs in a private mount namespace, where the prefix's wineserver is started afresh and stopped
at the end, and the loop device is detached with the file system. Where the namespace or a
loop device cannot be made here, it cannot run (tests/support/cannot_run.py).
"""

import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
import hostile_conditions_test as hostile  # noqa: E402
import wine_namespace  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import model  # noqa: E402
import run_e2e  # noqa: E402

DISK_COPY = Path("/mnt/disk/copy")

# name, input, exit code, console, what the linked file must hold afterwards
CASES = [
    ("flushed_to_ext4", hostile.SMALL, 0,
     model.console_success(model.fixed_file(hostile.SMALL)[1]), model.fixed_file(hostile.SMALL)[0]),
    ("loss_at_writeback", hostile.LARGE, 255, model.console_write_error(), b""),
]


def shell(command: str) -> None:
    subprocess.run(["sh", "-c", command], check=True, stdout=subprocess.DEVNULL)


def run_case(box, name: str, data: bytes, code: int, console: bytes, left: bytes,
             scratch: Path) -> list[str]:
    folder = box.drive / "VALTORIN" / "Mdb"
    folder.mkdir(parents=True)
    (folder / "Mod347.txt").write_bytes(data)
    (folder / "Mod347_ok.txt").symlink_to(DISK_COPY)
    shell("mount -t tmpfs tmpfs /mnt && " + hostile.WRITEBACK_DISK)
    try:
        with open(scratch / f"{name}.stdout", "wb") as out:
            done = subprocess.run(box.command([]), stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.PIPE, env=box.environment(),
                                  timeout=run_e2e.RUN_LIMIT_SECONDS)
        faults = []
        if done.returncode != code:
            faults.append(f"exit code {done.returncode}, expected {code}")
        got = (scratch / f"{name}.stdout").read_bytes()
        if got != console:
            faults.append("console: " + run_e2e.first_difference(got, console))
        # Wine's DeleteFile removes the file a symbolic link names, so a lost copy may be gone.
        held = DISK_COPY.read_bytes() if DISK_COPY.exists() else (b"" if code else None)
        if held != left:
            faults.append(f"the linked file holds {None if held is None else len(held)} bytes, "
                          f"expected {len(left)}")
        if (folder / "Mod347.txt").read_bytes() != data:
            faults.append("Mod347.txt changed")
        return faults
    finally:
        box.end_case()
        shell(hostile.UNMOUNT_DISK + " && umount -R /mnt")


def run_inside(exe: str, prefix: str) -> int:
    box = run_e2e.WineSandbox(exe, prefix)
    failed = 0
    try:
        for name, data, code, console, left in CASES:
            box.begin_case()
            with tempfile.TemporaryDirectory() as scratch:
                faults = run_case(box, name, data, code, console, left, Path(scratch))
            print(f"{'FAIL' if faults else 'ok  '} wine {name}")
            for fault in faults:
                print(f"       {fault}")
            failed += bool(faults)
    finally:
        box.finish()  # the wineserver started in this namespace ends with it
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(wine_namespace.main("wine_writeback_test", __doc__, run_inside,
                                 hostile.loop_device_unavailable))
