#!/usr/bin/env python3
"""The program's own items on the at-exit list of the real Linux binary, seen under gdb.

  gdb_at_exit_test.py BINARY

Every registration on the C library's at-exit list goes through __cxa_atexit; a breakpoint
there names each registered function. The program's own are those in the binary itself (the
loader and the libraries register theirs from their own shared objects). A complete run on a
pseudo-terminal registers shutdown_runtime and then remove_break_handler; a run whose input
cannot be opened registers shutdown_runtime alone. No object with a destructor of its own
(the console calls, for one) may add an item. Without a private mount namespace or gdb
it cannot run (tests/support/cannot_run.py).
"""

import os
import re
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
import namespace_run as ns  # noqa: E402

# Prints every registered function, and the run's exit code at its end.
GDB_SCRIPT = """\
set pagination off
set confirm off
set startup-with-shell off
set breakpoint pending on
break __cxa_atexit
commands
silent
printf "AT-EXIT-IN "
info symbol $pc
printf "AT-EXIT "
info symbol $rdi
continue
end
run
printf "EXIT-CODE %d\\n", $_exitcode
"""

SHUTDOWN = "quibrel::shutdown_runtime()"
REMOVE_HANDLER = "quibrel::remove_break_handler()"


class AtExitList(unittest.TestCase):
    def run_under_gdb(self, with_input: bool) -> tuple[list[str], int]:
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        folder = Path(scratch.name)
        if with_input:
            (folder / ns.INPUT_NAME).write_bytes(ns.SMALL_INPUT)
        script = folder / "at_exit.gdb"
        script.write_text(GDB_SCRIPT)
        terminal = ns.Terminal(ns.in_namespace(folder, ns.under_gdb(script)),
                               environment=ns.GDB_ENVIRONMENT)
        self.addCleanup(terminal.close)
        if with_input:
            terminal.wait_for(ns.LAST_MESSAGE)
            terminal.wait_for_key_mode()
            terminal.type(b"q")
        terminal.wait_for(b"EXIT-CODE")
        self.assertEqual(terminal.exit_code(), 0, "gdb failed")
        text = terminal.output.decode(errors="replace").replace("\r", "")
        # The C library's own entry only: a sanitizer's runtime puts one of the same name in
        # front of it, which passes every registration on.
        registered = [item for entry, item in
                      re.findall(r"^AT-EXIT-IN (.*)\nAT-EXIT (.*)$", text, re.MULTILINE)
                      if "/libc.so" in entry]
        self.assertTrue(registered, f"no registration seen: {text}")
        binary = re.escape(os.path.realpath(ns.binary()))
        in_binary = re.compile(rf"^(.*) in section \S+ of {binary}$")
        own = [match.group(1) for line in registered if (match := in_binary.match(line))]
        exit_code = int(re.search(r"EXIT-CODE (-?\d+)", text).group(1))
        return own, exit_code

    def test_the_programs_own_items_are_exactly_those_of_its_lifetime(self) -> None:
        for name, with_input, expected, exit_code in (
                ("complete run", True, [SHUTDOWN, REMOVE_HANDLER], 0),
                ("input cannot be opened", False, [SHUTDOWN], 255)):
            with self.subTest(case=name):
                own, code = self.run_under_gdb(with_input)
                self.assertEqual(own, expected)
                self.assertEqual(code, exit_code)


if __name__ == "__main__":
    sys.exit(ns.run_suite("gdb_at_exit_test", __doc__,
                          lambda: None if shutil.which("gdb") else "gdb is not installed"))
