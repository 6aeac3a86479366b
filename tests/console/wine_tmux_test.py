#!/usr/bin/env python3
"""quibrel.exe in a real console: Wine inside a tmux pane of a chosen size.

  wine_tmux_test.py EXE --prefix DIR

Wine gives the program a console whose screen buffer is the pane, so what the run lays into
the buffer is what `tmux capture-pane` shows. Each test runs the program once, checks the
visible screen during the end-of-run pause, checks that the pause waits, ends it with one key
and reads the exit code. The input file lives in DIR/drive_c/VALTORIN/Mdb. Every test stops its
tmux server and the prefix's wineserver, whatever happens. Without tmux or Wine the suite
cannot run (tests/support/cannot_run.py: skipped, or failed under continuous integration).
"""

import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import model  # noqa: E402  the reference model of the run's messages
import wine_console as wine  # noqa: E402

KEY_SECONDS = 20
SETTLE_SECONDS = 5
LINE_COUNT = 6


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


class ConsolePane(wine.Pane):
    """A pane of the given size whose screen and cursor are read during the pause."""

    def __init__(self, width: int, height: int, scratch: Path):
        super().__init__(scratch, "console", width, height)

    def view(self) -> tuple[list[str], tuple[int, int]]:
        return self.screen(), self.cursor()

    def wait_for_pause(self, expected: tuple[list[str], tuple[int, int]]):
        """The screen and cursor once the last message shows: as soon as they are the expected
        ones, else as they stand SETTLE_SECONDS later (the last line end and the cursor's move
        follow the message's cells, later on a busy machine)."""
        deadline = time.monotonic() + wine.START_SECONDS
        while not any(wine.LAST_MESSAGE in r for r in self.screen()) \
                and not self.exit_file.exists():
            if time.monotonic() > deadline:
                raise AssertionError(f"no pause within {wine.START_SECONDS} s: {self.screen()}")
            time.sleep(0.2)
        deadline = time.monotonic() + SETTLE_SECONDS
        while (seen := self.view()) != expected and time.monotonic() < deadline:
            time.sleep(0.1)
        return seen


class RealConsole(wine.PrefixTestCase):
    def setUp(self) -> None:
        super().setUp()
        (self.folder / "Mod347.txt").write_bytes(wine.INPUT)

    def run_in_pane(self, width: int, height: int, key: str) -> None:
        pane = ConsolePane(width, height, self.scratch)
        self.addCleanup(pane.close)
        rows, cursor = expected_screen(width, height)
        shown, at = pane.wait_for_pause((wine.trimmed(rows), cursor))
        self.assertEqual(shown, wine.trimmed(rows))
        self.assertEqual(at, cursor, "the cursor is not where the last line end left it")
        self.assertIsNone(pane.wait_for_end(1.0), "the pause did not wait")
        pane.tmux("send-keys", "-t", "run", key)
        self.assertEqual(pane.wait_for_end(KEY_SECONDS), 0, f"{key} did not end the pause")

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


if __name__ == "__main__":
    sys.exit(wine.run_main("wine_tmux_test", __doc__))
