#!/usr/bin/env python3
"""The command line of the real Linux binary changes nothing: the messages, the output file and
the exit code of a run with arguments are those of the same run without them.

  arguments_test.py BINARY

Without a private mount namespace the suite cannot run (tests/support/cannot_run.py: skipped,
or failed under continuous integration).
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
import namespace_run as ns  # noqa: E402

ARGUMENT_LISTS = (
    ["x"],
    ["-h", "--help", "/?", "-v"],
    ["", " ", "C:\\otro\\Mod347.txt", "/mnt/c/VALTORIN/Mdb/otro.txt"],
    [f"arg{n}" for n in range(200)],
)


class CommandLine(unittest.TestCase):
    def run_once(self, arguments: list[str], with_input: bool) -> tuple[int, bytes, bytes | None]:
        """Exit code, standard output and output file of one run in a fresh folder."""
        with tempfile.TemporaryDirectory() as scratch:
            folder = Path(scratch)
            if with_input:
                (folder / ns.INPUT_NAME).write_bytes(ns.SMALL_INPUT)
            done = subprocess.run(ns.in_namespace(folder, [ns.binary(), *arguments]),
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=ns.GUARD_SECONDS)
            output = folder / ns.OUTPUT_NAME
            return done.returncode, done.stdout, output.read_bytes() if output.exists() else None

    def test_arguments_change_nothing(self) -> None:
        for with_input, exit_code in ((True, 0), (False, 255)):
            plain = self.run_once([], with_input)
            self.assertEqual(plain[0], exit_code)
            for arguments in ARGUMENT_LISTS:
                with self.subTest(input=with_input, arguments=arguments[:4]):
                    self.assertEqual(self.run_once(arguments, with_input), plain)


if __name__ == "__main__":
    sys.exit(ns.run_suite("arguments_test", __doc__))
