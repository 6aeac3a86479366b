#!/usr/bin/env python3
"""quibrel.exe in a real console: Wine inside a tmux pane of a chosen size.

  wine_tmux_test.py EXE --prefix DIR

Wine gives the program a console whose screen buffer is the pane, so what the run lays into
the buffer is what `tmux capture-pane` shows. Each test runs the program once, checks the
visible screen during the end-of-run pause, checks that the pause waits, ends it with one key
and reads the exit code. The input file lives in DIR/drive_c/VALTORIN/Mdb. Every test stops its
tmux server and the prefix's wineserver, whatever happens. Exits 77 (skipped) without tmux.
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

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import model  # noqa: E402  the reference model of the run's messages

SKIPPED = 77
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
START_SECONDS = 60  # Wine's start in a cold prefix; a guard, not a speed check
KEY_SECONDS = 20
SETTLE_SECONDS = 5
LAST_MESSAGE = "Puede cerrar la ventana"

EXE = ""
PREFIX = Path()
INPUT = b"cabecera\r\n" + b"".join(b"%03d registro\r\n" % n for n in range(1, 6))
LINE_COUNT = 6


def wine_environment() -> dict:
    return dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=")


def prepare_prefix() -> None:
    if (PREFIX / "system.reg").exists():
        return
    PREFIX.mkdir(parents=True, exist_ok=True)
    subprocess.run([WINE, "wineboot", "-i"], env=wine_environment(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900, check=True)
    subprocess.run([WINESERVER, "-w"], env=wine_environment(), timeout=300, check=False)


def expected_screen(width: int, height: int) -> tuple[list[str], tuple[int, int]]:
    """The visible rows after the run's messages, and the cursor's column and row in them, laid
    out as a console lays them: wrap at the right edge, CR to column 0, LF to the next row, the
    buffer (the pane) scrolling up once the cursor passes its last row."""
    rows: dict[int, list[str]] = {}
    row = column = 0
    for byte in model.console_success(LINE_COUNT):
        if byte == 0x0D:
            column = 0
        elif byte == 0x0A:
            row, column = row + 1, 0
        else:
            rows.setdefault(row, [" "] * width)[column] = chr(byte)
            column += 1
            if column == width:
                row, column = row + 1, 0
    top = max(0, row - height + 1)
    visible = ["".join(rows.get(r, [])).rstrip() for r in range(top, top + height)]
    return visible, (column, row - top)


def trimmed(rows: list[str]) -> list[str]:
    rows = [r.rstrip() for r in rows]
    while rows and not rows[-1]:
        rows.pop()
    return rows


class Pane:
    """One tmux server of our own with one pane running quibrel.exe under Wine."""

    def __init__(self, width: int, height: int, scratch: Path):
        self.socket = f"quibrel-console-{os.getpid()}-{width}x{height}"
        self.exit_file = scratch / "exit-code"
        script = (f'"{WINE}" "{EXE}"; echo $? > "{self.exit_file}"; exec sleep 3600')
        environment = " ".join(f"{k}={v}" for k, v in wine_environment().items()
                               if k in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"))
        # No configuration file: the machine's own could add rows or change keys.
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height),
                  "-s", "run", f"env {environment} sh -c '{script}'")
        # The server leaves its socket behind when it is killed.
        self.socket_path = Path(self.tmux("display-message", "-p", "#{socket_path}").strip())

    def tmux(self, *args: str) -> str:
        done = subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True,
                              text=True, timeout=30)
        if done.returncode != 0 and args[0] != "kill-server":
            raise AssertionError(f"tmux {args[0]}: {done.stderr.strip()}")
        return done.stdout

    def screen(self) -> list[str]:
        return self.tmux("capture-pane", "-p", "-t", "run").split("\n")

    def cursor(self) -> tuple[int, int]:
        x, y = self.tmux("display-message", "-p", "-t", "run", "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def view(self) -> tuple[list[str], tuple[int, int]]:
        return trimmed(self.screen()), self.cursor()

    def wait_for_pause(self, expected: tuple[list[str], tuple[int, int]]):
        """The screen and cursor once the last message shows: as soon as they are the expected
        ones, else as they stand SETTLE_SECONDS later (the last line end and the cursor's move
        follow the message's cells, later on a busy machine)."""
        deadline = time.monotonic() + START_SECONDS
        while not any(LAST_MESSAGE in r for r in self.screen()) and not self.exit_file.exists():
            if time.monotonic() > deadline:
                raise AssertionError(f"no pause within {START_SECONDS} s: {self.screen()}")
            time.sleep(0.2)
        deadline = time.monotonic() + SETTLE_SECONDS
        while (seen := self.view()) != expected and time.monotonic() < deadline:
            time.sleep(0.1)
        return seen

    def exit_code(self, seconds: float) -> str | None:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.exit_file.exists() and self.exit_file.read_text().strip():
                return self.exit_file.read_text().strip()
            time.sleep(0.1)
        return None

    def close(self) -> None:
        self.tmux("kill-server")
        self.socket_path.unlink(missing_ok=True)
        subprocess.run([WINESERVER, "-k"], env=wine_environment(), check=False, timeout=60)


class RealConsole(unittest.TestCase):
    def setUp(self) -> None:
        folder = PREFIX / "drive_c" / "VALTORIN" / "Mdb"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        (folder / "Mod347.txt").write_bytes(INPUT)
        self.addCleanup(shutil.rmtree, PREFIX / "drive_c" / "VALTORIN", True)
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)

    def run_in_pane(self, width: int, height: int, key: str) -> None:
        pane = Pane(width, height, self.scratch)
        self.addCleanup(pane.close)
        rows, cursor = expected_screen(width, height)
        shown, at = pane.wait_for_pause((trimmed(rows), cursor))
        self.assertEqual(shown, trimmed(rows))
        self.assertEqual(at, cursor, "the cursor is not where the last line end left it")
        self.assertIsNone(pane.exit_code(1.0), "the pause did not wait")
        pane.tmux("send-keys", "-t", "run", key)
        self.assertEqual(pane.exit_code(KEY_SECONDS), "0", f"{key} did not end the pause")

    def test_tall_pane_shows_every_message_and_a_letter_ends_the_pause(self) -> None:
        self.run_in_pane(100, 30, "q")

    def test_short_pane_scrolls_and_an_arrow_ends_the_pause(self) -> None:
        self.run_in_pane(80, 7, "Up")

    def test_message_as_wide_as_the_pane_and_a_function_key_ends_the_pause(self) -> None:
        # "Archivo cargado: C:\VALTORIN\Mdb\Mod347.txt" fills its row: an empty row follows.
        self.run_in_pane(43, 30, "F5")

    def test_narrow_pane_wraps_and_enter_ends_the_pause(self) -> None:
        # "Puede cerrar la ventana" fills its row, and so does the 69-byte explanation line.
        self.run_in_pane(23, 30, "Enter")


def main() -> int:
    global EXE, PREFIX
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--prefix", required=True)
    args, rest = parser.parse_known_args()
    EXE = os.path.abspath(args.exe)
    PREFIX = Path(args.prefix).resolve()
    if shutil.which("tmux") is None or not os.path.exists(WINE):
        print("wine_tmux_test: tmux or Wine is missing; skipped")
        return SKIPPED
    prepare_prefix()
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
