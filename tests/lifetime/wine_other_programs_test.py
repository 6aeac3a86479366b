#!/usr/bin/env python3
"""quibrel.exe under Wine while other Windows programs have its files open. A small program of
the test tree (tests/support/file_holder_win32.cpp) holds, opens or rewrites them, and Wine's
server applies the share modes between the two as Windows does. A hidden or system output is
replaced and stays so; a failed copy that a viewer keeps from being deleted is left empty; no
second run can open the output while a failed run deletes its copy; an attribute changed during
the read (a backup program clearing the archive attribute) changes no byte and fails nothing;
an export rewritten at the same size during the read by a writer that share modes do not reach
(a Linux process here) ends in a read error with no copy left.
(Files held by another program when the run starts, and a run held with both files open while
other programs try them and a second run starts, are cases of tests/e2e/cases.py that the
Windows test bundle runs, tests/bundle.)

  wine_other_programs_test.py EXE --holder HOLDER_EXE --prefix DIR

Without Wine, or gdb, it cannot run (tests/support/cannot_run.py).
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import model  # noqa: E402
import run_e2e  # noqa: E402
from cannot_run import cannot_run  # noqa: E402
from held_run import HeldRun  # noqa: E402

INPUT = r"C:\VALTORIN\Mdb\Mod347.txt"
OUTPUT = r"C:\VALTORIN\Mdb\Mod347_ok.txt"
EXPORT = b"1347cabecera\r\n" + (b"2347" + b"r" * 295 + b"\r\n") * 1000
OLD_COPY = b"copia anterior\r\n"
OPENED = b"ok\r\n"
HIDDEN_AND_SYSTEM = 0x2 | 0x4
# The ways a Windows program deletes a file, by its name or through a handle, as the program
# imports them: the link map beside it names the import slot of each.
DELETING_CALLS = ("DeleteFileA", "DeleteFileW", "SetFileInformationByHandle")
# The call through which the program reads its input.
READING_CALL = "fread"
# The export as another machine's program writes it anew over the old one during the read: the
# same size, other records.
REWRITTEN_EXPORT = EXPORT.replace(b"r", b"s")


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

    def hold(self, path: str, mode: str) -> subprocess.Popen:
        """The holder with PATH open, once it has said so; it lets go when its input ends."""
        holder = subprocess.Popen(self.holder_command("hold", path, mode), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, env=self.box.environment())
        self.check(holder.stdout.readline(), OPENED, f"the holder's open of {path} for {mode}")
        return holder

    @staticmethod
    def let_go(holder: subprocess.Popen) -> None:
        holder.stdin.close()
        holder.wait(timeout=run_e2e.RUN_LIMIT_SECONDS)
        holder.stdout.close()

    def run(self, preexec_fn=None) -> tuple[int, bytes]:
        done = subprocess.run(self.box.command([]), env=self.box.environment(),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=run_e2e.RUN_LIMIT_SECONDS, preexec_fn=preexec_fn)
        return done.returncode, done.stdout

    def copy(self) -> bytes | None:
        """What Mod347_ok.txt holds, None where it is absent."""
        return self.output.read_bytes() if self.output.exists() else None

    def check_complete(self, result: tuple[int, bytes], data: bytes, what: str) -> None:
        fixed, count = model.fixed_file(data)
        self.check(result, (0, model.console_success(count)), what)
        self.check(self.copy(), fixed, f"{what}: Mod347_ok.txt")

    def hidden_output_replaced(self) -> None:
        self.check(self.ask("hide", OUTPUT), OPENED, "making the old copy hidden")
        self.check_complete(self.run(), EXPORT, "a run over a hidden, system copy")
        attributes = int(self.ask("attributes", OUTPUT), 16)
        self.check(attributes & HIDDEN_AND_SYSTEM, HIDDEN_AND_SYSTEM, "the copy's attributes")

    def failed_copy_that_cannot_be_deleted(self) -> None:
        """A viewer that does not share deletion has the old copy open when the run starts: the
        run cannot get the right to delete it, opens it all the same, and when its copy fails
        part way (a file-size limit, box.fill_disk) leaves it empty, never half written."""
        viewer = self.hold(OUTPUT, "read")
        result = self.run(preexec_fn=self.box.fill_disk(None))
        self.let_go(viewer)
        self.check(result, (255, model.console_write_error()),
                   "a failed run while a viewer holds the old copy")
        self.check(self.copy(), b"", "the copy left behind")

    def archive_attribute_changed_during_the_read(self) -> None:
        """A backup program clears the archive attribute of the export while a run holds it,
        before the run has read a byte: the file's change time moves, its bytes and its
        last-write time do not."""
        first = HeldRun(self.box.command([]), len(model.console_opening()),
                        run_e2e.RUN_LIMIT_SECONDS, self.box.environment())
        try:
            changed = self.input.stat().st_ctime_ns
            self.check(self.ask("archive", INPUT), OPENED, "turning the archive attribute over")
            self.check(self.input.stat().st_ctime_ns != changed, True,
                       "the attribute change moved the export's change time")
            self.check_complete(first.finish(), EXPORT, "the run")
        finally:
            first.close()

    def rewritten_during_the_read_by_a_writer_share_modes_miss(self) -> None:
        """A writer that Windows' share modes do not reach (a program on a file server's own
        machine; here a Linux process beside Wine) rewrites the export in place, at the same
        size, once the run has read its first part. gdb, attached once the run holds its files,
        stops it at its second read and rewrites the export there. Only the last-write time
        shows the change: the run must end in a read error and leave no copy."""
        slots = import_slots(Path(self.box.exe).with_name("quibrel.map"), (READING_CALL,))
        if not slots:
            self.faults.append(f"the program imports no {READING_CALL}")
            return
        scratch = Path(tempfile.mkdtemp())
        try:
            (scratch / "new").write_bytes(REWRITTEN_EXPORT)
            rewrite = (f"dd if={shlex.quote(str(scratch / 'new'))} "
                       f"of={shlex.quote(str(self.input))} conv=notrunc status=none")
            script = scratch / "rewrite.gdb"
            script.write_text(stop_at_call(slots, 2, rewrite))
            run = HeldRun(self.box.command([]), len(model.console_opening()),
                          run_e2e.RUN_LIMIT_SECONDS, self.box.environment())
            try:
                shown = self.attached(script, run, (255, model.console_read_error()), "the run")
            finally:
                run.close()
            self.check(self.input.read_bytes(), REWRITTEN_EXPORT,
                       f"the export rewritten during the read ({shown[-300:]!r})")
            self.check(self.copy(), None, "Mod347_ok.txt after the read error")
        finally:
            shutil.rmtree(scratch)

    def attached(self, script: Path, run: HeldRun, result: tuple[int, bytes],
                 what: str) -> bytes:
        """gdb attached to RUN with SCRIPT, the run let go once the script is in place, and
        RUN's exit code and messages checked against RESULT. Returns what gdb printed."""
        debugger = subprocess.Popen(
            ["gdb", "-nx", "-batch", "-x", str(script), "-p", str(run.run.pid)],
            env=self.box.environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            shown = wait_for_line(debugger, b"ATTACHED")
            self.check(run.finish(), result, what)
            return shown + debugger.communicate(timeout=run_e2e.RUN_LIMIT_SECONDS)[0]
        finally:
            if debugger.poll() is None:
                debugger.kill()
                debugger.communicate()

    def discard_held_while_a_second_run_starts(self) -> None:
        """A run whose copy fails part way (a file-size limit, box.fill_disk) discards it. gdb,
        attached once the run holds its files, stops it at its first call that deletes a file,
        and a second run starts right there and goes to its end. The second run must not lose
        a complete copy to the first run's deletion: the first run's handle still keeps the
        output from it."""
        slots = deleting_call_slots(Path(self.box.exe).with_name("quibrel.map"))
        if not slots:
            self.faults.append("the program imports no call that deletes a file")
            return
        results = Path(tempfile.mkdtemp())
        try:
            first = HeldRun(self.box.command([]), len(model.console_opening()),
                            run_e2e.RUN_LIMIT_SECONDS, self.box.environment(),
                            preexec_fn=self.box.fill_disk(None))
            try:
                second_run = " ".join(shlex.quote(part) for part in self.box.command([]))
                script = results / "discard.gdb"
                script.write_text(hold_at_deletion(slots, second_run, results))
                shown = self.attached(script, first, (255, model.console_write_error()),
                                      "the first run")
            finally:
                first.close()
            if not (results / "code").exists():
                self.faults.append(f"the first run never deleted a file: {shown[-500:]!r}")
                return
            self.check(((results / "code").read_text().strip(),
                        (results / "console").read_bytes()),
                       ("255", model.console_open_error(model.OUTPUT_PATH)), "the second run")
            self.check(self.output.exists(), False, "Mod347_ok.txt after the first run")
        finally:
            shutil.rmtree(results)

    def run_all(self) -> int:
        failed = 0
        cases = [self.hidden_output_replaced, self.failed_copy_that_cannot_be_deleted,
                 self.archive_attribute_changed_during_the_read,
                 self.rewritten_during_the_read_by_a_writer_share_modes_miss,
                 self.discard_held_while_a_second_run_starts]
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


def deleting_call_slots(link_map: Path) -> list[int]:
    """The addresses of the import slots, in the program, of the calls that delete a file."""
    return import_slots(link_map, DELETING_CALLS)


def import_slots(link_map: Path, calls: tuple[str, ...]) -> list[int]:
    """The addresses of the import slots, in the program, of CALLS."""
    text = link_map.read_text()
    return [int(address, 16) for address, name in
            re.findall(r"^\s+0x([0-9a-f]+)\s+__imp_(\w+)$", text, re.MULTILINE)
            if name in calls]


def stop_at_call(slots: list[int], nth: int, command: str) -> str:
    """A gdb script for the attached run: at the NTHth call of any of SLOTS it runs the shell
    COMMAND, and goes on. "ATTACHED" says that the breakpoints are in place. Wine's own
    signals pass unseen."""
    breaks = "".join(f"break *(*(long *){slot:#x})\nignore $bpnum {nth - 1}\n" for slot in slots)
    numbers = " ".join(str(n) for n in range(1, len(slots) + 1))
    return (f"set pagination off\nset confirm off\nhandle all nostop noprint pass\n{breaks}"
            f"commands {numbers}\nsilent\ndelete\nshell {command}\ncontinue\nend\n"
            f"echo ATTACHED\\n\ncontinue\n")


def hold_at_deletion(slots: list[int], second_run: str, results: Path) -> str:
    """A gdb script for the attached run: it stops the run where any of the calls in SLOTS
    begins, runs SECOND_RUN to its end there, its exit code and messages in RESULTS, and goes
    on. "ATTACHED" says that the breakpoints are in place. Wine's own signals pass unseen."""
    breaks = "".join(f"break *(*(long *){slot:#x})\n" for slot in slots)
    numbers = " ".join(str(n) for n in range(1, len(slots) + 1))
    return (f"set pagination off\nset confirm off\nhandle all nostop noprint pass\n{breaks}"
            f"commands {numbers}\nsilent\ndelete\n"
            f"shell {second_run} </dev/null >'{results}/console'; echo $? >'{results}/code'\n"
            f"continue\nend\necho ATTACHED\\n\ncontinue\n")


def wait_for_line(process: subprocess.Popen, text: bytes) -> bytes:
    """What PROCESS prints up to the line that holds TEXT, or to its end."""
    shown = b""
    while text not in shown:
        line = process.stdout.readline()
        if not line:
            break
        shown += line
    return shown


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("--holder", required=True)
    parser.add_argument("--prefix", required=True)
    opts = parser.parse_args()
    if not os.access(run_e2e.WINE, os.X_OK):
        return cannot_run("wine_other_programs_test", f"no Wine at {run_e2e.WINE}")
    if shutil.which("gdb") is None:
        return cannot_run("wine_other_programs_test", "gdb is not installed")
    return Suite(os.path.abspath(opts.exe), os.path.abspath(opts.holder), opts.prefix).run_all()


if __name__ == "__main__":
    sys.exit(main())
