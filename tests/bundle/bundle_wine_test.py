#!/usr/bin/env python3
"""The Windows test bundle run as a Windows user would run it: unpacked into a folder of the
C: drive of a fresh Wine prefix whose Z: drive (Wine's view of the whole Linux file system) is
removed, so that no test can reach a Linux file, and started with `wine cmd /c run-tests.cmd`.

  bundle_wine_test.py --zip quibrel-VERSION-win64-tests.zip --prefix DIR

Passes when run-tests.cmd exits 0 and its last line says that every unit test program and every
end-to-end case of the zip passed, none failed; and the runner left no C:\\VALTORIN behind.
Before that, the runner must refuse to touch a C:\\VALTORIN that it did not create. The prefix
is made afresh at DIR and removed after a run that passed. Without Wine or unzip it cannot run
(tests/support/cannot_run.py).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import wine_console  # noqa: E402
from cannot_run import cannot_run  # noqa: E402

RUN_LIMIT_SECONDS = 1500  # a guard against a hanging run, not a speed check
USER_DATA = b"datos reales de un usuario\r\n"


def expected_count(zip_path: Path) -> int:
    """Unit test programs and end-to-end cases in the zip: what run-tests.cmd must count."""
    with zipfile.ZipFile(zip_path) as archive:
        names = archive.namelist()
        cases = archive.read("e2e-cases/cases.txt").decode("ascii").split()
    return sum(name.endswith("_tests.exe") and "/" not in name for name in names) + len(cases)


def stop_wineserver(env: dict) -> None:
    """Stops the prefix's wineserver, and waits until it has gone."""
    subprocess.run([wine_console.WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL,
                   check=False)
    subprocess.run([wine_console.WINESERVER, "-w"], env=env, check=False, timeout=120)


def fresh_prefix(prefix: Path, env: dict) -> None:
    """A new prefix at PREFIX without its Z: drive."""
    if prefix.exists():
        stop_wineserver(env)
        shutil.rmtree(prefix)
    wine_console.ensure_prefix(prefix, env)
    (prefix / "dosdevices" / "z:").unlink()


def wine(args: list[str], folder: Path, env: dict) -> subprocess.CompletedProcess:
    return subprocess.run([wine_console.WINE, *args], cwd=folder, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=RUN_LIMIT_SECONDS, check=False)


def refusal_faults(folder: Path, drive: Path, env: dict) -> list[str]:
    """The end-to-end runner where a user's C:\\VALTORIN stands: it refuses, touching nothing."""
    user_file = drive / "VALTORIN" / "Mdb" / "Mod347.txt"
    user_file.parent.mkdir(parents=True)
    user_file.write_bytes(USER_DATA)
    done = wine(["e2e_runner.exe"], folder, env)
    faults = []
    if done.returncode == 0 or b"--disposable-machine" not in done.stdout:
        faults.append(f"the runner did not refuse an existing C:\\VALTORIN: exit "
                      f"{done.returncode}, said {done.stdout[-500:]!r}")
    if sorted(p.name for p in user_file.parent.iterdir()) != ["Mod347.txt"] \
            or user_file.read_bytes() != USER_DATA:
        faults.append("the runner touched a C:\\VALTORIN it did not create")
    shutil.rmtree(drive / "VALTORIN")
    return faults


def bundle_faults(folder: Path, prefix: Path, want: int, env: dict) -> list[str]:
    """run-tests.cmd from the unpacked folder: every test passed, and nothing left behind."""
    done = wine(["cmd", "/c", "run-tests.cmd"], folder, env)
    output = done.stdout.decode("utf-8", errors="replace")
    print(output, end="", flush=True)
    lines = [line for line in output.splitlines() if line.strip()]
    last = lines[-1].strip() if lines else ""
    faults = []
    if not re.fullmatch(rf"{want} passed, 0 failed", last):
        faults.append(f"run-tests.cmd ended with {last!r}, expected '{want} passed, 0 failed'")
    if done.returncode != 0:
        faults.append(f"run-tests.cmd exited {done.returncode}")
    if (prefix / "drive_c" / "VALTORIN").exists():
        faults.append("C:\\VALTORIN, which the runner created, is still there")
    if (prefix / "dosdevices" / "z:").exists():
        faults.append("the prefix has a Z: drive again: the run may have reached Linux files")
    return faults


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zip", required=True, type=Path)
    parser.add_argument("--prefix", required=True, type=Path)
    args = parser.parse_args()
    for tool in ("unzip", wine_console.WINE):
        if shutil.which(tool) is None:
            return cannot_run("bundle_wine", f"{tool} not found")
    prefix = args.prefix.resolve()
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    fresh_prefix(prefix, env)
    folder = prefix / "drive_c" / "quibrel-tests"
    folder.mkdir(parents=True)
    subprocess.run(["unzip", "-q", str(args.zip), "-d", str(folder)], check=True, timeout=300)
    try:
        faults = refusal_faults(folder, prefix / "drive_c", env)
        faults += bundle_faults(folder, prefix, expected_count(args.zip), env)
    finally:
        stop_wineserver(env)
    for fault in faults:
        print(f"FAIL: {fault}")
    if faults:
        print(f"the prefix is kept for a look: {prefix}")
        return 1
    shutil.rmtree(prefix)
    print(f"{args.zip.name}: every test passed from C:\\quibrel-tests, no Z: drive")
    return 0


if __name__ == "__main__":
    sys.exit(main())
