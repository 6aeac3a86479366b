#!/usr/bin/env python3
"""quibrel.exe under Wine with its input and its output on two volumes whose files have equal
ids: only the volume serial number tells them apart, and the output must open. Two fresh tmpfs
file systems give their first files the same inode number, which Wine reports as the file id.
Wine reports serial 0 for a tmpfs, and for a file system that is a drive of the prefix it reads
the serial from a `.windows-serial` file at its root: the output's volume is made drive Q: with
a serial of its own. The links at the two fixed paths on C: name the files on those volumes.

  wine_volumes_test.py EXE --prefix DIR

Runs in a private mount namespace, where the prefix's wineserver is started afresh and stopped
at the end. Where the namespace cannot be made here, it cannot run
(tests/support/cannot_run.py).
"""

import os
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import model  # noqa: E402
import run_e2e  # noqa: E402
import wine_namespace  # noqa: E402

VOLUMES = Path("/mnt/volumes")
EXPORT = b"1347cabecera\r\n" + (b"2347" + b"r" * 295 + b"\r\n") * 100
SERIAL = "5eaf0347"


def make_volumes() -> tuple[Path, Path]:
    """Two fresh tmpfs volumes, the second with a serial number of its own, each holding one
    file (the first file made on each: the same inode number)."""
    input_volume, output_volume = VOLUMES / "input", VOLUMES / "output"
    for volume in (input_volume, output_volume):
        volume.mkdir(parents=True)
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", str(volume)], check=True)
    (input_volume / "Mod347.txt").write_bytes(EXPORT)
    (output_volume / "Mod347_ok.txt").write_bytes(b"copia anterior\r\n")
    (output_volume / ".windows-serial").write_text(SERIAL + "\n")
    return input_volume / "Mod347.txt", output_volume / "Mod347_ok.txt"


def run_inside(exe: str, prefix: str) -> int:
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/mnt"], check=True)
    source, copy = make_volumes()
    drive = Path(prefix) / "dosdevices" / "q:"
    run_e2e.wine_console.ensure_prefix(Path(prefix).resolve(), dict(os.environ))
    drive.unlink(missing_ok=True)
    drive.symlink_to(copy.parent)  # before the prefix's server starts
    box = run_e2e.WineSandbox(exe, prefix)
    faults = []
    try:
        box.begin_case()
        if source.stat().st_ino != copy.stat().st_ino:
            faults.append(f"the two files' inode numbers differ: {source.stat().st_ino}, "
                          f"{copy.stat().st_ino}")
        folder = box.drive / "VALTORIN" / "Mdb"
        folder.mkdir(parents=True)
        (folder / "Mod347.txt").symlink_to(source)
        (folder / "Mod347_ok.txt").symlink_to(copy)
        done = subprocess.run(box.command([]), env=box.environment(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=run_e2e.RUN_LIMIT_SECONDS)
        fixed, count = model.fixed_file(EXPORT)
        if (done.returncode, done.stdout) != (0, model.console_success(count)):
            faults.append(f"exit code {done.returncode}, console {done.stdout[-120:]!r}")
        if copy.read_bytes() != fixed:
            faults.append("Mod347_ok.txt: " + run_e2e.first_difference(copy.read_bytes(), fixed))
    finally:
        box.end_case()
        box.finish()  # the wineserver started in this namespace ends with it
        drive.unlink()
    print(f"{'FAIL' if faults else 'ok  '} wine input_and_output_on_volumes_with_equal_file_ids")
    for fault in faults:
        print(f"       {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(wine_namespace.main("wine_volumes_test", __doc__, run_inside))
