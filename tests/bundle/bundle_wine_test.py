#!/usr/bin/env python3
"""The Windows test bundle run as a Windows user would run it: unpacked into a folder of the
C: drive of a fresh Wine prefix whose Z: drive (Wine's view of the whole Linux file system) is
removed, so that no test can reach a Linux file, and started with `cmd /c run-tests.cmd`.

  bundle_wine_test.py --zip quibrel-VERSION-PLATFORM-tests.zip --prefix DIR --wine WINE
      --folder WINDOWS_FOLDER --temp WINDOWS_FOLDER --planted-failure EXE --stand-in EXE

The folder and TMP/TEMP are given as Windows paths (a Spanish user's profile has accents and
spaces; Wine takes TMP and TEMP from the prefix, not from Linux, so they are set on cmd's own
command line). The bundle must pass there: every unit test program and every end-to-end case
counted passed by name, the last two lines and the exit code as a tester reads them, the log
beside the bundle holding every byte the window showed, and nothing left in C:\\VALTORIN or in
TEMP. Then its checks must be seen to fail, on a broken set beside it: a failing unit test
program and a stand-in quibrel.exe that spoils one byte, one message or everything, each fault
counted and its evidence kept, each run started by its full path from C:\\ in a folder whose
name holds a "!"; and where a user's C:\\VALTORIN stands, the run refuses, counts
that as a failure and leaves it byte for byte. The prefix is made afresh at DIR and removed
after a run that passed. Without Wine or unzip it cannot run (tests/support/cannot_run.py).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path, PureWindowsPath

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import wine_console  # noqa: E402
from cannot_run import cannot_run  # noqa: E402

RUN_LIMIT_SECONDS = 1500  # a guard against a hanging run, not a speed check
BOM = b"\xef\xbb\xbf"
USER_FILES = {"Mdb/Mod347.txt": b"datos reales de un usuario\r\n",
              "Mdb/Mod347_ok.txt": b"salida anterior\r\n", "otra/nota.txt": b"no tocar\r\n"}
COUNTS = re.compile(r"test programs: (\d+) passed, (\d+) failed; "
                    r"end-to-end cases: (\d+) passed, (\d+) failed")
TOTALS = re.compile(r"(\d+) passed, (\d+) failed")


class Bundle:
    """The zip's contents as the checks need them."""

    def __init__(self, zip_path: Path):
        with zipfile.ZipFile(zip_path) as archive:
            names = archive.namelist()
            self.cases = archive.read("e2e-cases/cases.txt").decode("ascii").split()
            self.version = archive.read("bundle-version.txt").decode("ascii").strip()
            self.leeme = archive.read("LEEME-PRUEBAS.txt")
            self.script = archive.read("run-tests.cmd")
        self.names = names
        self.programs = sorted(n for n in names if n.endswith("_tests.exe") and "/" not in n)


class Prefix:
    """A fresh Wine prefix without its Z: drive, and runs of programs in it."""

    def __init__(self, path: Path, wine: str):
        self.path = path
        self.wine = wine
        self.env = dict(os.environ, WINEPREFIX=str(path), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
        if path.exists():
            self.stop()
            shutil.rmtree(path)
        wine_console.ensure_prefix(path, self.env)
        (path / "dosdevices" / "z:").unlink()

    def stop(self) -> None:
        """Stops the prefix's wineserver, and waits until it has gone."""
        subprocess.run([wine_console.WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL,
                       check=False)
        subprocess.run([wine_console.WINESERVER, "-w"], env=self.env, check=False, timeout=120)

    def unix(self, windows_path: str) -> Path:
        """The Linux path of a path of the C: drive; a name that stands already in another case
        (Wine's C:\\users) is taken as it stands, as Windows would."""
        here = self.path / "drive_c"
        for part in PureWindowsPath(windows_path).parts[1:]:
            same = [p for p in here.iterdir() if p.name.lower() == part.lower()] \
                if here.is_dir() else []
            here = same[0] if same else here / part
        return here

    def run(self, folder: Path | None, args: list[str]) -> tuple[int, bytes]:
        """Runs ARGS in FOLDER (the C: drive's root when None) with no standard input, as
        continuous integration does."""
        folder = folder or self.path / "drive_c"
        done = subprocess.run([self.wine, *args], cwd=folder, env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=RUN_LIMIT_SECONDS, check=False)
        return done.returncode, done.stdout


def with_temp(temp: str, command: str) -> list[str]:
    """cmd running COMMAND with TMP and TEMP set to TEMP."""
    return ["cmd", "/c", f"set TMP={temp}&& set TEMP={temp}&& {command}"]


def lines_of(output: bytes) -> list[str]:
    return [line.rstrip() for line in output.decode("utf-8", errors="replace").splitlines()
            if line.strip()]


def closing_faults(lines: list[str], want: tuple[int, int, int, int]) -> list[str]:
    """The last two lines: programs and cases counted apart, then the plain totals."""
    programs_passed, programs_failed, cases_passed, cases_failed = want
    counts = (f"test programs: {programs_passed} passed, {programs_failed} failed; end-to-end "
              f"cases: {cases_passed} passed, {cases_failed} failed")
    totals = f"{programs_passed + cases_passed} passed, {programs_failed + cases_failed} failed"
    if lines[-2:] != [counts, totals]:
        return [f"the run ended {lines[-2:]!r}, expected {[counts, totals]!r}"]
    return []


def leeme_faults(bundle: Bundle, source: bytes) -> list[str]:
    """LEEME-PRUEBAS.txt follows LEEME.txt's rules: as in the source, UTF-8 with a byte-order
    mark for Notepad, CR LF only; and tells what a tester must know first."""
    data = bundle.leeme
    faults = [] if data == source else ["LEEME-PRUEBAS.txt in the zip differs from its source"]
    if not data.startswith(BOM):
        faults.append("LEEME-PRUEBAS.txt has no UTF-8 byte-order mark")
    if re.search(rb"(?<!\r)\n|\r(?!\n)", data):
        faults.append("LEEME-PRUEBAS.txt has a line end other than CR LF")
    text = data[len(BOM):].decode("utf-8", errors="replace")
    for needed in ["Extraer todo", "Desbloquear", "administrador", "red", "C:\\VALTORIN\\Mdb",
                   "%TEMP%", "CUÁNTO TARDA", "soporte@quibrel.es", "Windows 7"]:
        if needed not in text:
            faults.append(f"LEEME-PRUEBAS.txt does not say {needed!r}")
    return faults


def zip_faults(bundle: Bundle, leeme: Path, planted: list[Path]) -> list[str]:
    faults = leeme_faults(bundle, leeme.read_bytes())
    # cmd reads a script in the console's code page: ASCII reads the same in all of them.
    if not bundle.script.isascii() or re.search(rb"(?<!\r)\n", bundle.script):
        faults.append("run-tests.cmd is not ASCII with CR LF line ends")
    for program in planted:
        if program.name in bundle.names:
            faults.append(f"the published zip holds {program.name}, built for this test alone")
    return faults


def good_run_faults(prefix: Prefix, folder: Path, temp: str, bundle: Bundle) -> list[str]:
    """The bundle from FOLDER with TMP and TEMP in TEMP: everything passes, by name."""
    code, output = prefix.run(folder, with_temp(temp, "run-tests.cmd"))
    print(output.decode("utf-8", errors="replace"), end="", flush=True)
    lines = lines_of(output)
    faults = [] if code == 0 else [f"run-tests.cmd exited {code}"]
    if len(lines) < 4:
        return faults + [f"run-tests.cmd printed {lines!r}"]
    if lines[0] != f"quibrel test bundle {bundle.version}" or not lines[1].startswith("Windows "):
        faults.append(f"the run did not start with the bundle's and Windows' versions: "
                      f"{lines[:2]!r}")
    if not lines[2].endswith(f", temporary folder {temp}"):
        faults.append(f"the run did not use TEMP {temp}: {lines[2]!r}")
    for name in bundle.programs + bundle.cases:
        if f"ok   {name}" not in lines:
            faults.append(f"no line says that {name} passed")
    faults += closing_faults(lines, (len(bundle.programs), 0, len(bundle.cases), 0))
    return faults + log_faults(folder, output, lines)


def log_faults(folder: Path, output: bytes, lines: list[str]) -> list[str]:
    """The log beside the bundle holds every byte the window showed, and the window names it."""
    logs = sorted(folder.glob("quibrel-tests-*.log"))
    if len(logs) != 1:
        return [f"beside the bundle: {[p.name for p in logs]}, expected one log"]
    faults = []
    if logs[0].read_bytes() != BOM + output:
        faults.append(f"{logs[0].name} does not hold exactly what the window showed")
    if not any(line.startswith("log beside the bundle: ") and line.endswith(logs[0].name)
               for line in lines[-4:-2]):
        faults.append(f"the run did not say where its log lies: {lines[-4:]!r}")
    logs[0].unlink()
    return faults


def leftover_faults(prefix: Prefix, temp: Path) -> list[str]:
    faults = []
    if (prefix.path / "drive_c" / "VALTORIN").exists():
        faults.append("C:\\VALTORIN, which the runner created, is still there")
    if left := sorted(p.name for p in temp.iterdir() if p.name.startswith("quibrel")):
        faults.append(f"left in TEMP: {left}")
    if (prefix.path / "dosdevices" / "z:").exists():
        faults.append("the prefix has a Z: drive again: the run may have reached Linux files")
    return faults


def broken_set(good: Path, broken: Path, planted: Path, stand_in: Path) -> None:
    """The bundle with a failing unit test program and a stand-in quibrel.exe, no other unit
    test program."""
    shutil.copytree(good, broken, ignore=shutil.ignore_patterns("*_tests.exe"))
    (broken / "quibrel.exe").rename(broken / "quibrel-real.exe")
    shutil.copy(stand_in, broken / "quibrel.exe")
    shutil.copy(planted, broken / "planted_failure_tests.exe")


def not_extracted_faults(prefix: Prefix, folder: Path, good: Path) -> list[str]:
    """run-tests.cmd alone, as Explorer starts it from a zip it did not extract: it says so
    plainly and fails."""
    folder.mkdir()
    shutil.copy(good / "run-tests.cmd", folder)
    code, output = prefix.run(folder, ["cmd", "/c", "run-tests.cmd"])
    lines = lines_of(output)
    faults = [] if code != 0 else ["exited 0"]
    if not lines or lines[-1] != "0 passed, 1 failed" or \
            not any("Extract All" in line for line in lines):
        faults.append(f"it said {lines!r}")
    return [f"run-tests.cmd with no programs beside it: {fault}" for fault in faults]


def snapshot(root: Path) -> dict[str, bytes | None]:
    return {str(p.relative_to(root)): p.read_bytes() if p.is_file() else None
            for p in sorted(root.rglob("*"))}


def in_broken(broken: str, program: str) -> str:
    """PROGRAM of the broken set by its full path. Its runs start from C:\\, so that
    run-tests.cmd must find its own folder, whose name holds a "!" that cmd's delayed expansion
    would take for a variable's. No space in it: Wine passes a quote inside cmd's command line
    on as \\", which cmd does not read."""
    return str(PureWindowsPath(broken, program))


def refusal_faults(prefix: Prefix, broken: Path, broken_windows: str, temp: str) -> list[str]:
    """Where a user's C:\\VALTORIN stands: the refusal line, counted as a failure, a failing
    exit code, and the user's folder left byte for byte."""
    valtorin = prefix.path / "drive_c" / "VALTORIN"
    for name, data in USER_FILES.items():
        (valtorin / name).parent.mkdir(parents=True, exist_ok=True)
        (valtorin / name).write_bytes(data)
    before = snapshot(valtorin)
    code, output = prefix.run(None, with_temp(temp, in_broken(broken_windows, "run-tests.cmd")))
    lines = lines_of(output)
    faults = [] if code != 0 else ["run-tests.cmd exited 0 after refusing"]
    if not any(line.startswith("FAIL C:\\VALTORIN exists") for line in lines):
        faults.append(f"no refusal line where C:\\VALTORIN stands: {lines[-6:]!r}")
    faults += closing_faults(lines, (0, 1, 0, 1))
    if snapshot(valtorin) != before:
        faults.append("the run changed a C:\\VALTORIN it did not create")
    shutil.rmtree(valtorin)
    for log in broken.glob("quibrel-tests-*.log"):
        log.unlink()
    return [f"refusal: {fault}" for fault in faults]


def fail_blocks(lines: list[str]) -> dict[str, list[str]]:
    """Each FAIL line's name and the fault lines under it."""
    blocks: dict[str, list[str]] = {}
    current = None
    for line in lines:
        if line.startswith("FAIL "):
            current = line[5:].split(":")[0]
            blocks[current] = []
        elif line.startswith("       ") and current is not None:
            blocks[current].append(line.strip())
        else:
            current = None
    return blocks


def evidence_problems(fault: str, folder: Path) -> list[str]:
    """What is missing from a case's evidence in FOLDER, failed by one wrong byte (FAULT)."""
    problems = []
    if not re.search(r"first difference at byte \d+ \(line \d+\); from byte \d+: \".+\", "
                     r"expected \".+\"", fault):
        problems.append(f"the message shows no line or bytes: {fault!r}")
    files = {p.name: p.read_bytes() for p in folder.iterdir()} if folder.is_dir() else {}
    for needed in ("Mod347.txt", "expected-Mod347_ok.txt", "Mod347_ok.txt", "console.txt",
                   "expected-console.txt", "faults.txt"):
        if needed not in files:
            problems.append(f"{needed} not kept in {folder}")
    if not problems:
        got, want = files["Mod347_ok.txt"], files["expected-Mod347_ok.txt"]
        if len(got) != len(want) or sum(a != b for a, b in zip(got, want)) != 1:
            problems.append("the kept output is not the expected one with one byte changed")
        if files["console.txt"] != files["expected-console.txt"]:
            problems.append("the kept console differs from the expected one")
    return problems


def evidence_faults(blocks: dict[str, list[str]], prefix: Prefix) -> list[str]:
    """A case with an input, failed by one wrong byte of its output, keeps its evidence where
    it says, and its message shows the line and the bytes around the difference."""
    first = None
    for name, faults in blocks.items():
        kept = [f for f in faults if f.startswith("evidence kept in ")]
        spoilt = [f for f in faults if f.startswith("Mod347_ok.txt: ")]
        if len(faults) != 2 or not kept or not spoilt:
            continue
        problems = evidence_problems(spoilt[0], prefix.unix(kept[0][len("evidence kept in "):]))
        if not problems:
            return []
        first = first or [f"{name}: {p}" for p in problems]
    return first or ["no case failed by a wrong byte of Mod347_ok.txt alone kept its evidence"]


def broken_run_faults(prefix: Prefix, broken: Path, broken_windows: str, temp: str, fault: str,
                      command: list[str], cases: list[str]) -> list[str]:
    """The broken set with the stand-in spoiling FAULT: FAIL lines for what is broken, counted,
    and a failing exit code."""
    (broken / "quibrel-fault.txt").write_text(fault + "\n")
    code, output = prefix.run(
        None, with_temp(temp, " ".join([in_broken(broken_windows, command[0]), *command[1:]])))
    lines = lines_of(output)
    blocks = fail_blocks(lines)
    faults = [] if code != 0 else [f"{command[0]} exited 0"]
    totals = TOTALS.fullmatch(lines[-1]) if lines else None
    failed_cases = [name for name in cases if name in blocks]
    if "planted_failure_tests.exe" not in blocks:
        faults.append("the failing unit test program has no FAIL line")
    if totals is None or int(totals[2]) < 1 + len(failed_cases) or not failed_cases:
        faults.append(f"{len(failed_cases)} cases and a program failed, the run ends "
                      f"{lines[-2:]!r}")
    all_faults = [f for name in failed_cases for f in blocks[name]]
    if fault == "byte":
        if not any(f.startswith("Mod347_ok.txt: ") for f in all_faults):
            faults.append("no case saw the wrong byte of Mod347_ok.txt")
        faults += evidence_faults(blocks, prefix)
    if fault == "message" and not any(f.startswith("console: ") for f in all_faults):
        faults.append("no case saw the wrong byte of the console")
    if fault == "nothing" and len(failed_cases) != len(cases):
        faults.append(f"cases passed with a quibrel.exe that does nothing: "
                      f"{sorted(set(cases) - set(failed_cases))}")
    for folder in broken.glob("quibrel-tests-*"):
        shutil.rmtree(folder) if folder.is_dir() else folder.unlink()
    return [f"broken set, {fault}: {f}" for f in faults]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--zip", "--prefix", "--planted-failure", "--stand-in"):
        parser.add_argument(option, required=True, type=Path)
    for option in ("--wine", "--folder", "--temp"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    for tool in ("unzip", args.wine):
        if shutil.which(tool) is None:
            return cannot_run("bundle_wine", f"{tool} not found")
    wine_console.WINE = args.wine
    wine_console.WINESERVER = str(Path(args.wine).parent / "wineserver")
    bundle = Bundle(args.zip)
    faults = zip_faults(bundle, Path(__file__).parent / "LEEME-PRUEBAS.txt",
                        [args.planted_failure, args.stand_in])
    prefix = Prefix(args.prefix.resolve(), args.wine)
    folder, temp = prefix.unix(args.folder), prefix.unix(args.temp)
    broken_windows = "C:\\Pruebas-año-¡rotas!"
    broken = prefix.unix(broken_windows)
    folder.mkdir(parents=True)
    temp.mkdir(parents=True)
    subprocess.run(["unzip", "-q", str(args.zip), "-d", str(folder)], check=True, timeout=300)
    broken_set(folder, broken, args.planted_failure, args.stand_in)
    try:
        faults += good_run_faults(prefix, folder, args.temp, bundle)
        faults += leftover_faults(prefix, temp)
        faults += not_extracted_faults(prefix, folder.with_name("zip sin extraer"), folder)
        faults += refusal_faults(prefix, broken, broken_windows, args.temp)
        faults += broken_run_faults(prefix, broken, broken_windows, args.temp, "byte",
                                    ["run-tests.cmd"], bundle.cases)
        faults += broken_run_faults(prefix, broken, broken_windows, args.temp, "message",
                                    ["e2e_runner.exe"], bundle.cases)
        # --pause-at-end, as after a double click: with no console to wait in, no wait.
        faults += broken_run_faults(prefix, broken, broken_windows, args.temp, "nothing",
                                    ["e2e_runner.exe", "--pause-at-end"], bundle.cases)
        faults += leftover_faults(prefix, temp)
    finally:
        prefix.stop()
    for fault in faults:
        print(f"FAIL: {fault}")
    if faults:
        print(f"the prefix is kept for a look: {prefix.path}")
        return 1
    shutil.rmtree(prefix.path)
    print(f"{args.zip.name}: every test passed from {args.folder} with TEMP {args.temp}, no Z: "
          f"drive; the broken set's faults and the refusal were each counted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
