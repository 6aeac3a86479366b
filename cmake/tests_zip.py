#!/usr/bin/env python3
"""Writes the Windows test bundle: a zip that runs every Windows test of quibrel on a Windows
machine, unpacked into any folder, with nothing but the system.

  tests_zip.py --zip OUT.zip --source DIR --examples DIR --cmd run-tests.cmd
               --leeme LEEME-PRUEBAS.txt --version VERSION --platform win64
               --program quibrel.exe --program e2e_runner.exe ... [--program ...]

At its root: run-tests.cmd (with CR LF line ends), LEEME-PRUEBAS.txt (as it stands: UTF-8 with
a byte-order mark and CR LF, like LEEME.txt), bundle-version.txt (the version, the platform and
the commit the bundle was built from, which the runner prints first), every program given
(quibrel.exe, the unit test programs, the end-to-end runner and the file holder it starts), and
e2e-cases/, the end-to-end cases written from the one table of cases
(tests/e2e/bundle_cases.py). Entries in a fixed order with fixed times and modes, as in the
release zip.
"""

import argparse
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent))
import release_zip  # noqa: E402


def version_line(args) -> str:
    """VERSION PLATFORM, commit HASH: what the runner prints first, so that a report names the
    build it came from. A source outside git, or with changes not committed, says so."""
    commit = release_zip.git(args.source, "rev-parse", "HEAD")
    top = release_zip.git(args.source, "rev-parse", "--show-toplevel")
    if commit is None or top is None or Path(top).resolve() != args.source.resolve():
        return f"{args.version} {args.platform}, commit unknown (not built from a git checkout)\r\n"
    changed = release_zip.git(args.source, "status", "--porcelain", "--untracked-files=no")
    return f"{args.version} {args.platform}, commit {commit}" + \
        (" with changes not committed" if changed else "") + "\r\n"


def bundle_members(args) -> list[tuple[str, bytes, int]]:
    sys.path.insert(0, str(args.source / "tests" / "e2e"))
    import bundle_cases  # noqa: E402

    script = args.cmd.read_bytes().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    members = [("run-tests.cmd", script, 0o644), ("LEEME-PRUEBAS.txt", args.leeme.read_bytes(), 0o644),
               ("bundle-version.txt", version_line(args).encode("ascii"), 0o644)]
    members += [(p.name, p.read_bytes(), 0o755) for p in sorted(args.program, key=lambda p: p.name)]
    cases = bundle_cases.bundle_files(str(args.examples))
    members += [(name, cases[name], 0o644) for name in sorted(cases)]
    return members


def main() -> int:
    parser = argparse.ArgumentParser()
    for option in ("--zip", "--source", "--examples", "--cmd", "--leeme"):
        parser.add_argument(option, required=True, type=Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--platform", required=True)
    parser.add_argument("--program", action="append", required=True, type=Path)
    args = parser.parse_args()

    release_zip.write_zip(args.zip, bundle_members(args), release_zip.source_epoch(args.source))
    return 0


if __name__ == "__main__":
    sys.exit(main())
