#!/usr/bin/env python3
"""The program's own items on the at-exit list of quibrel.exe, seen in Wine's relay trace.

  wine_at_exit_test.py EXE --prefix DIR

Every item reaches the list by a call of msvcrt's _onexit, which the relay trace shows with
the registered function's address. The program's own are the functions that the link map
(quibrel.map beside the program) places in the code of the program's own objects, the
compiler's destructor thunks among them; the C runtime and the statically linked C++ library
register items of their own. A complete run in a real console
(Wine inside a tmux pane) registers shutdown_runtime and then remove_break_handler; a run
whose input cannot be opened registers shutdown_runtime alone. No object with a destructor of
its own (the console calls, for one) may add an item. Without tmux, Wine or
the cross toolchain's objdump it cannot run (tests/support/cannot_run.py).
"""

import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import wine_console as wine  # noqa: E402

OBJDUMP = "x86_64-w64-mingw32-objdump"
# The program registers its items through register_at_exit, whose trampoline for the n-th
# item is run_at_exit_item<n>: shutdown_runtime first, remove_break_handler second.
SHUTDOWN = "run_at_exit_item<0ull>"
REMOVE_HANDLER = "run_at_exit_item<1ull>"
REGISTRATION = re.compile(r"Call msvcrt\._onexit\(([0-9a-fA-F]+)\)")
# A piece of code in the link map: section, address, size and the object it comes from (the
# section name stands on a line of its own when it is long).
MAP_PIECE = re.compile(r"^ (\.text\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$", re.MULTILINE)
OWN_OBJECT = re.compile(r"(libquibrel_\w+\.a\(|quibrel\.dir)")


class LinkMap:
    """The program's code by address, from the link map: each piece of code with its section
    and the object it comes from, the program's own objects (their compiler-made destructor
    thunks among them) and all others."""

    def __init__(self, path: Path):
        # A long section name stands alone, its address and size on the next line.
        text = re.sub(r"^ (\.text\S*)\n\s+0x", r" \1 0x", path.read_text(), flags=re.MULTILINE)
        self.build = path.parent
        self.pieces = [(section, int(start, 16), int(size, 16), owner)
                       for section, start, size, owner in MAP_PIECE.findall(text)
                       if int(size, 16)]

    def piece_of(self, address: int) -> tuple[str, int, str]:
        """The section, start address and object of the code at ADDRESS."""
        for section, start, size, owner in self.pieces:
            if start <= address < start + size:
                return section, start, owner
        raise AssertionError(f"{address:#x} lies in no code of the link map")

    def owner_of(self, address: int) -> str:
        return self.piece_of(address)[2]

    def function_name(self, address: int) -> str:
        """The name of the function at ADDRESS. The released program carries no symbols, so the
        name comes from the object the link took that code from, in the build tree."""
        section, start, owner = self.piece_of(address)
        archive, member = re.fullmatch(r"(.*)\((.*)\)", owner).groups()
        found = sorted(self.build.rglob(Path(archive).name))
        assert found, f"{archive} is not in the build tree"
        return object_functions(found[0], member).get((section, address - start), hex(address))


def object_functions(archive: Path, member: str) -> dict[tuple[str, int], str]:
    """The functions of MEMBER of ARCHIVE by section and offset, as its disassembly names them."""
    listing = subprocess.run([OBJDUMP, "-d", "-C", str(archive)], capture_output=True,
                             text=True, check=True).stdout
    functions, current, section = {}, "", ""
    for line in listing.splitlines():
        if match := re.match(r"^(\S+):\s+file format", line):
            current = match.group(1)
        elif match := re.match(r"^Disassembly of section (\S+):", line):
            section = match.group(1)
        elif current == member and (match := re.match(r"^([0-9a-f]+) <(.*)>:$", line)):
            functions[(section, int(match.group(1), 16))] = match.group(2)
    return functions


class AtExitList(wine.PrefixTestCase):
    def registered_items(self, with_input: bool) -> tuple[list[str], int]:
        for leftover in self.folder.iterdir():
            leftover.unlink()
        if with_input:
            (self.folder / "Mod347.txt").write_bytes(wine.INPUT)
        scratch = self.scratch / ("complete" if with_input else "failed-open")
        scratch.mkdir()
        trace = scratch / "relay.txt"
        pane = wine.Pane(scratch, "quibrel-at-exit", wine_debug="-all,+relay", wine_notes=trace)
        self.addCleanup(pane.close)
        if with_input:
            deadline = time.monotonic() + wine.START_SECONDS
            while not any(wine.LAST_MESSAGE in row for row in pane.screen()):
                self.assertLess(time.monotonic(), deadline, f"no pause: {pane.screen()}")
                time.sleep(0.2)
            pane.tmux("send-keys", "-t", "run", "q")
        status = pane.wait_for_end(wine.START_SECONDS)
        self.assertIsNotNone(status, f"the run did not end: {pane.screen()}")
        link_map = LinkMap(Path(wine.EXE).with_name("quibrel.map"))
        addresses = [int(a, 16) for a in REGISTRATION.findall(trace.read_text(errors="replace"))]
        self.assertTrue(addresses, "no registration seen")
        own = [link_map.function_name(address) for address in addresses
               if OWN_OBJECT.search(link_map.owner_of(address))]
        return [re.sub(r".*(run_at_exit_item<\w+>).*", r"\1", name) for name in own], status

    def test_the_programs_own_items_are_exactly_those_of_its_lifetime(self) -> None:
        for name, with_input, expected, exit_code in (
                ("complete run", True, [SHUTDOWN, REMOVE_HANDLER], 0),
                ("input cannot be opened", False, [SHUTDOWN], 255)):
            with self.subTest(case=name):
                own, status = self.registered_items(with_input)
                self.assertEqual(own, expected)
                self.assertEqual(status, exit_code)


if __name__ == "__main__":
    if shutil.which(OBJDUMP) is None:
        sys.exit(wine.cannot_run("wine_at_exit_test", f"{OBJDUMP} is missing"))
    sys.exit(wine.run_main("wine_at_exit_test", __doc__))
