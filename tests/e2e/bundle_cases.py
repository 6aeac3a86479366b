"""The end-to-end cases of the Windows test bundle, written out from the one table of cases
(cases.py) and the reference model (model.py) for the bundle's runner
(tests/bundle/e2e_runner_win32.cpp), which has neither Python nor a Linux view of the files.

Every case is a folder `e2e-cases/NAME/` of the bundle, its names listed in order in
`e2e-cases/cases.txt`. The folder holds `case.txt`, one line per fact (LF line ends, bytes
as they are):

    folder yes|no                    C:\\VALTORIN\\Mdb exists before the run
    input absent|file|directory      what stands at Mod347.txt: a file holds Mod347.txt's bytes
    output absent|file|directory|hard-link-to-input
                                     what stands at Mod347_ok.txt: a file holds Mod347_ok.txt's
    hold NAME MODE                   another program holds the file NAME open in MODE
                                     (tests/support/file_holder_win32.cpp), any number
    held-run BYTES                   the run is held once it has printed these BYTES of its
                                     opening and opened both files, while other programs try
                                     them and a second run starts, which must print the bytes
                                     of second-console.txt and fail
    arg TEXT                         one argument of the run, the rest of the line; any number
    exit CODE                        the exit code, 0 or 4294967295 (-1)
    after absent|file|directory      what must stand at Mod347_ok.txt: a file holds after.txt's

and beside it the files named there, and `console.txt`: every byte the run must print (the held
run's, for a case with a second run).
"""

import sys
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent))
import cases as C  # noqa: E402
import model  # noqa: E402
import run_e2e  # noqa: E402

FAILURE_EXIT = 0xFFFFFFFF  # -1 as Windows reports it
KINDS = {C.ABSENT: "absent", C.DIRECTORY: "directory", C.HARD_LINK_TO_INPUT: "hard-link-to-input"}


def kind_of(what) -> str:
    return "file" if isinstance(what, bytes) else KINDS[what]


def case_files(case: C.Case, expected_output: bytes | None) -> dict[str, bytes]:
    """The files of one case's folder, by name."""
    code, console, after = run_e2e.expected_after(case, expected_output)
    lines = [f"folder {'no' if case.no_folder else 'yes'}", f"input {kind_of(case.input)}",
             f"output {kind_of(case.output)}"]
    lines += [f"hold {name} {mode}" for name, mode in case.held]
    if case.held_run:
        lines.append(f"held-run {len(model.console_opening())}")
    lines += [f"arg {arg}" for arg in case.args]
    lines += [f"exit {0 if code == 0 else FAILURE_EXIT}", f"after {kind_of(after)}"]
    files = {"case.txt": "".join(line + "\n" for line in lines).encode("utf-8"),
             "console.txt": console}
    if case.held_run:
        files["second-console.txt"] = model.console_open_error(model.OUTPUT_PATH)
    for name, what in (("Mod347.txt", case.input), ("Mod347_ok.txt", case.output),
                       ("after.txt", after)):
        if isinstance(what, bytes):
            files[name] = what
    return files


def bundle_files(examples: str) -> dict[str, bytes]:
    """Every file of the bundle's e2e-cases folder, by its path in the bundle."""
    chosen = run_e2e.windows_bundle_cases(examples)
    files = {"e2e-cases/cases.txt": "".join(f"{c.name}\n" for c, _ in chosen).encode("ascii")}
    for case, expected_output in chosen:
        for name, data in case_files(case, expected_output).items():
            files[f"e2e-cases/{case.name}/{name}"] = data
    return files
