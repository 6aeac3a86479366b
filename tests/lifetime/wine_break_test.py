#!/usr/bin/env python3
"""How quibrel.exe ends in a real console: Wine inside a tmux pane.

  wine_break_test.py EXE --prefix DIR

Ctrl+C during the end-of-run pause is a console control event that the program leaves to the
system, whose default handling ends the process: nothing more appears on the screen, and Wine
reports that its default handler ended the process (Wine raises the event from the terminal's
SIGINT whatever the console's input mode, so this shows the handler's answer and the system's
handling, not the input mode). A run whose input file is missing ends at once, without a key,
with the exit code 0xFFFFFFFF (which a Unix parent sees as 255). Every test stops its tmux
server and the prefix's wineserver, whatever happens. Without tmux or Wine the suite cannot run
(tests/support/cannot_run.py: skipped, or failed under continuous integration).
"""

import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import wine_console as wine  # noqa: E402

END_SECONDS = 20
OPEN_ERROR = "ERROR: opening file C:\\VALTORIN\\Mdb\\Mod347.txt"
DEFAULT_CTRL_C = "default_ctrl_handler"  # Wine's note when its own handling ends the process


class BreakPane(wine.Pane):
    """A pane whose shell has job control: it starts the program in a process group of its
    own, as the terminal's foreground group, so Ctrl+C reaches the program alone. Wine's
    console notes are kept: they say whether its default handler ended the process."""

    def __init__(self, scratch: Path):
        super().__init__(scratch, "lifetime", wine_debug="-all,fixme+console",
                         wine_notes=scratch / "wine-notes.txt", job_control=True)

    def wait_for_line(self, text: str) -> list[str]:
        """The screen once TEXT shows with the cursor at the start of the next row (the line end
        that follows it has come through too), or once the run has ended."""
        deadline = time.monotonic() + wine.START_SECONDS
        while time.monotonic() < deadline:
            rows = self.screen()
            shown_at = [y for y, row in enumerate(rows) if text in row]
            if shown_at and self.cursor() == (0, shown_at[-1] + 1) \
                    or self.exit_status() is not None:
                return self.screen()
            time.sleep(0.2)
        raise AssertionError(f"{text!r} and its line end not shown within {wine.START_SECONDS} s: "
                             f"{self.screen()}, cursor {self.cursor()}")


class EndOfProcess(wine.PrefixTestCase):
    def start(self) -> BreakPane:
        pane = BreakPane(self.scratch)
        self.addCleanup(pane.close)
        return pane

    def test_ctrl_c_during_the_pause_is_left_to_the_system(self) -> None:
        (self.folder / "Mod347.txt").write_bytes(wine.INPUT)
        pane = self.start()
        pane.wait_for_line(wine.LAST_MESSAGE)
        self.assertIsNone(pane.wait_for_end(1.0), "the pause did not wait")
        shown = pane.screen()
        self.assertIn(wine.LAST_MESSAGE, shown[-1])
        pane.tmux("send-keys", "-t", "run", "C-c")
        self.assertIsNotNone(pane.wait_for_end(END_SECONDS), "Ctrl+C did not end the process")
        self.assertEqual(pane.screen(), shown, "printed after Ctrl+C")
        self.assertIn(DEFAULT_CTRL_C, pane.wine_notes.read_text(errors="replace"),
                      "the process was not ended by the system's handling of Ctrl+C")

    def test_a_missing_input_ends_at_once_with_the_failure_code(self) -> None:
        pane = self.start()
        self.assertEqual(pane.wait_for_end(wine.START_SECONDS), 255, f"screen: {pane.screen()}")
        self.assertEqual(pane.screen()[-1], OPEN_ERROR)
        self.assertFalse((self.folder / "Mod347_ok.txt").exists())


if __name__ == "__main__":
    sys.exit(wine.run_main("wine_break_test", __doc__))
