#!/usr/bin/env python3
"""How quibrel.exe ends in a real console: Wine inside a tmux pane.

  wine_break_test.py EXE --prefix DIR

Ctrl+C during the end-of-run pause is a console control event that the program leaves to the
system, whose default handling ends the process: nothing more appears on the screen, and Wine
reports that its default handler ended the process (Wine raises the event from the terminal's
SIGINT whatever the console's input mode, so this shows the handler's answer and the system's
handling, not the input mode). A run whose input file is missing ends at once, without a key,
with the exit code 0xFFFFFFFF (which a Unix parent sees as 255). Every test stops its tmux
server and the prefix's wineserver, whatever happens. Exits 77 (skipped) without tmux or Wine.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

SKIPPED = 77
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
START_SECONDS = 60  # Wine's start in a cold prefix; a guard, not a speed check
END_SECONDS = 20
LAST_MESSAGE = "Puede cerrar la ventana"
OPEN_ERROR = "ERROR: opening file C:\\VALTORIN\\Mdb\\Mod347.txt"
DEFAULT_CTRL_C = "default_ctrl_handler"  # Wine's note when its own handling ends the process

EXE = ""
PREFIX = Path()
INPUT = b"cabecera\r\n" + b"".join(b"%03d registro\r\n" % n for n in range(1, 6))


def wine_environment() -> dict:
    # Wine's console notes are kept: they say whether its default handler ended the process.
    return dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all,fixme+console",
                WINEDLLOVERRIDES="mscoree,mshtml=")


def prepare_prefix() -> None:
    if (PREFIX / "system.reg").exists():
        return
    PREFIX.mkdir(parents=True, exist_ok=True)
    subprocess.run([WINE, "wineboot", "-i"], env=wine_environment(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900, check=True)
    subprocess.run([WINESERVER, "-w"], env=wine_environment(), timeout=300, check=False)


class Pane:
    """One tmux server of our own with one pane running quibrel.exe under Wine.

    A shell with job control starts the program in a process group of its own, as the
    terminal's foreground group, so Ctrl+C reaches the program alone; the shell then writes the
    exit code to a file and keeps the pane open."""

    def __init__(self, scratch: Path):
        self.socket = f"quibrel-lifetime-{os.getpid()}-{time.monotonic_ns()}"
        self.wine_notes = scratch / "wine-notes.txt"
        self.exit_file = scratch / "exit-code"
        environment = " ".join(f"{k}={v}" for k, v in wine_environment().items()
                               if k in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"))
        script = (f'set -m; "{WINE}" "{EXE}" 2>"{self.wine_notes}"; '
                  f'echo $? > "{self.exit_file}"; exec sleep 3600')
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-s", "run",
                  f"env {environment} bash -c '{script}'")

    def tmux(self, *args: str) -> str:
        done = subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True,
                              text=True, timeout=30)
        if done.returncode != 0 and "kill-server" not in args:
            raise AssertionError(f"tmux {' '.join(args[:3])}: {done.stderr.strip()}")
        return done.stdout

    def screen(self) -> list[str]:
        rows = [r.rstrip() for r in self.tmux("capture-pane", "-p", "-t", "run").split("\n")]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def exit_status(self) -> int | None:
        text = self.exit_file.read_text().strip() if self.exit_file.exists() else ""
        return int(text) if text else None

    def wait_for_end(self, seconds: float) -> int | None:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if (status := self.exit_status()) is not None:
                return status
            time.sleep(0.1)
        return None

    def wait_for_text(self, text: str) -> list[str]:
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            rows = self.screen()
            if any(text in r for r in rows) or self.exit_status() is not None:
                time.sleep(0.3)  # the cursor's final move follows the last cells
                return self.screen()
            time.sleep(0.2)
        raise AssertionError(f"{text!r} not shown within {START_SECONDS} s: {self.screen()}")

    def close(self) -> None:
        self.tmux("kill-server")
        socket = Path(os.environ.get("TMUX_TMPDIR", "/tmp")) / f"tmux-{os.getuid()}" / self.socket
        socket.unlink(missing_ok=True)
        subprocess.run([WINESERVER, "-k"], env=wine_environment(), check=False, timeout=60)


class EndOfProcess(unittest.TestCase):
    def setUp(self) -> None:
        self.folder = PREFIX / "drive_c" / "VALTORIN" / "Mdb"
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        self.addCleanup(shutil.rmtree, PREFIX / "drive_c" / "VALTORIN", True)
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)

    def start(self) -> Pane:
        pane = Pane(self.scratch)
        self.addCleanup(pane.close)
        return pane

    def test_ctrl_c_during_the_pause_is_left_to_the_system(self) -> None:
        (self.folder / "Mod347.txt").write_bytes(INPUT)
        pane = self.start()
        pane.wait_for_text(LAST_MESSAGE)
        self.assertIsNone(pane.wait_for_end(1.0), "the pause did not wait")
        shown = pane.screen()
        self.assertIn(LAST_MESSAGE, shown[-1])
        pane.tmux("send-keys", "-t", "run", "C-c")
        self.assertIsNotNone(pane.wait_for_end(END_SECONDS), "Ctrl+C did not end the process")
        self.assertEqual(pane.screen(), shown, "printed after Ctrl+C")
        self.assertIn(DEFAULT_CTRL_C, pane.wine_notes.read_text(errors="replace"),
                      "the process was not ended by the system's handling of Ctrl+C")

    def test_a_missing_input_ends_at_once_with_the_failure_code(self) -> None:
        pane = self.start()
        self.assertEqual(pane.wait_for_end(START_SECONDS), 255, f"screen: {pane.screen()}")
        self.assertEqual(pane.screen()[-1], OPEN_ERROR)
        self.assertFalse((self.folder / "Mod347_ok.txt").exists())


def main() -> int:
    global EXE, PREFIX
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--prefix", required=True)
    args, rest = parser.parse_known_args()
    EXE = os.path.abspath(args.exe)
    PREFIX = Path(args.prefix).resolve()
    if shutil.which("tmux") is None or not os.path.exists(WINE):
        print("wine_break_test: tmux or Wine is missing; skipped")
        return SKIPPED
    prepare_prefix()
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
