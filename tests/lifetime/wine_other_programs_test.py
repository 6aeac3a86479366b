#!/usr/bin/env python3
"""quibrel.exe under Wine while other Windows programs have its files open. A small program of
the test tree (tests/support/file_holder_win32.cpp) holds, opens or rewrites them, and Wine's
server applies the share modes between the two as Windows does: a hidden or system output is
replaced and stays so. (Files held by another program when the run starts, and a run held with
both files open while other programs try them and a second run starts, are cases of
tests/e2e/cases.py that the Windows test bundle runs, tests/bundle.)

  wine_other_programs_test.py EXE --holder HOLDER_EXE --prefix DIR

Without Wine it cannot run (tests/support/cannot_run.py).
"""

import argparse
import os
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import model  # noqa: E402
import run_e2e  # noqa: E402
from cannot_run import cannot_run  # noqa: E402

OUTPUT = r"C:\VALTORIN\Mdb\Mod347_ok.txt"
EXPORT = b"1347cabecera\r\n" + (b"2347" + b"r" * 295 + b"\r\n") * 1000
OLD_COPY = b"copia anterior\r\n"
OPENED = b"ok\r\n"
HIDDEN_AND_SYSTEM = 0x2 | 0x4


class Suite:
    def __init__(self, exe: str, holder: str, prefix: str):
        self.box = run_e2e.WineSandbox(exe, prefix)
        self.holder = holder
        self.folder = self.box.drive / "VALTORIN" / "Mdb"
        self.input = self.folder / "Mod347.txt"
        self.output = self.folder / "Mod347_ok.txt"
        self.faults: list[str] = []

    def check(self, got, want, what: str) -> None:
        if got != want:
            shown = lambda v: f"{v[:60]!r}... ({len(v)} bytes)" if isinstance(v, bytes) \
                and len(v) > 80 else repr(v)
            self.faults.append(f"{what}: got {shown(got)}, expected {shown(want)}")

    def holder_command(self, *args: str) -> list[str]:
        return [run_e2e.WINE, self.holder, *args]

    def ask(self, *args: str) -> bytes:
        """What the holder answers for one step that it ends itself."""
        return subprocess.run(self.holder_command(*args), env=self.box.environment(),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=run_e2e.RUN_LIMIT_SECONDS).stdout

    def run(self) -> tuple[int, bytes]:
        done = subprocess.run(self.box.command([]), env=self.box.environment(),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=run_e2e.RUN_LIMIT_SECONDS)
        return done.returncode, done.stdout

    def check_complete(self, result: tuple[int, bytes], data: bytes, what: str) -> None:
        fixed, count = model.fixed_file(data)
        self.check(result, (0, model.console_success(count)), what)
        self.check(self.output.read_bytes(), fixed, f"{what}: Mod347_ok.txt")

    def hidden_output_replaced(self) -> None:
        self.check(self.ask("hide", OUTPUT), OPENED, "making the old copy hidden")
        self.check_complete(self.run(), EXPORT, "a run over a hidden, system copy")
        attributes = int(self.ask("attributes", OUTPUT), 16)
        self.check(attributes & HIDDEN_AND_SYSTEM, HIDDEN_AND_SYSTEM, "the copy's attributes")

    def run_all(self) -> int:
        failed = 0
        cases = [self.hidden_output_replaced]
        try:
            for case in cases:
                self.box.begin_case()
                self.folder.mkdir(parents=True)
                self.input.write_bytes(EXPORT)
                self.output.write_bytes(OLD_COPY)
                self.faults = []
                try:
                    case()
                finally:
                    self.box.end_case()
                print(f"{'FAIL' if self.faults else 'ok  '} wine {case.__name__}")
                for fault in self.faults:
                    print(f"       {fault}")
                failed += bool(self.faults)
        finally:
            self.box.finish()
        return 1 if failed else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("--holder", required=True)
    parser.add_argument("--prefix", required=True)
    opts = parser.parse_args()
    if not os.access(run_e2e.WINE, os.X_OK):
        return cannot_run("wine_other_programs_test", f"no Wine at {run_e2e.WINE}")
    return Suite(os.path.abspath(opts.exe), os.path.abspath(opts.holder), opts.prefix).run_all()


if __name__ == "__main__":
    sys.exit(main())
