"""quibrel.exe under Wine inside a tmux pane: the prefix, the pane and the run of a suite.

A suite names the program and a Wine prefix of its own on its command line (`run_main`). Each
pane is a tmux server of its own, so nothing of the user's tmux is touched, and closing a pane
stops that server and the prefix's wineserver.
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

from cannot_run import cannot_run
from run_scope import tmux_socket_name

# The loader of the build's own processor width (the 32-bit build sets it).
WINE = os.environ.get("QUIBREL_WINE", "/usr/lib/wine/wine64")
WINESERVER = "/usr/lib/wine/wineserver"
START_SECONDS = 60  # Wine's start in a cold prefix; a guard, not a speed check
LAST_MESSAGE = "Puede cerrar la ventana"
INPUT = b"cabecera\r\n" + b"".join(b"%03d registro\r\n" % n for n in range(1, 6))
WINE_VARIABLES = ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES")

# The program and the prefix, as the suite's command line names them.
EXE = ""
PREFIX = Path()


def wine_environment(debug: str = "-all") -> dict:
    return dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG=debug,
                WINEDLLOVERRIDES="mscoree,mshtml=")


def prepare_prefix() -> None:
    ensure_prefix(PREFIX, wine_environment())


def ensure_prefix(prefix: Path, environment: dict) -> None:
    """Creates the Wine prefix PREFIX unless it stands. It is made in a folder beside it and
    takes its name only once wineboot has finished, so that a creation that stopped part way
    (system.reg written, the DLLs not) never stands there to be used."""
    if prefix.exists():
        return
    prefix.parent.mkdir(parents=True, exist_ok=True)
    making = Path(tempfile.mkdtemp(prefix=f"{prefix.name}.making-", dir=prefix.parent))
    env = dict(environment, WINEPREFIX=str(making))
    try:
        subprocess.run([WINE, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900,
                       check=True)
        subprocess.run([WINESERVER, "-w"], env=env, timeout=300, check=False)
        making.rename(prefix)
    finally:
        subprocess.run([WINESERVER, "-k"], env=env, timeout=60, check=False,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(making, ignore_errors=True)


def trimmed(rows: list[str]) -> list[str]:
    rows = [r.rstrip() for r in rows]
    while rows and not rows[-1]:
        rows.pop()
    return rows


def pane_script(exit_file: Path, wine_notes: Path | None, job_control: bool) -> str:
    """The pane's shell script: the program, then its exit code written to EXIT_FILE, then a
    sleep that keeps the pane open. With JOB_CONTROL the program runs in a process group of its
    own, the terminal's foreground group, so Ctrl+C reaches the program alone."""
    notes = f' 2>"{wine_notes}"' if wine_notes else ""
    script = f'"{WINE}" "{EXE}"{notes}; echo $? > "{exit_file}"; exec sleep 3600'
    return f"set -m; {script}" if job_control else script


class Pane:
    """One tmux server of our own with one pane running quibrel.exe under Wine. Its socket
    name is this run's (`run_scope`), KIND saying what the pane is for.

    WINE_DEBUG is Wine's debug channel setting for the run; WINE_NOTES, when given, the file
    that takes Wine's own messages (the run's standard error)."""

    def __init__(self, scratch: Path, kind: str, width: int = 80, height: int = 25,
                 wine_debug: str = "-all", wine_notes: Path | None = None,
                 job_control: bool = False):
        self.socket = tmux_socket_name(f"{kind}-{width}x{height}")
        self.exit_file = scratch / "exit-code"
        self.wine_notes = wine_notes
        script = pane_script(self.exit_file, wine_notes, job_control)
        shell = "bash" if job_control else "sh"
        environment = " ".join(f"{k}={v}" for k, v in wine_environment(wine_debug).items()
                               if k in WINE_VARIABLES)
        # No configuration file: the machine's own could add rows or change keys.
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height),
                  "-s", "run", f"env {environment} {shell} -c '{script}'")
        # The server leaves its socket behind when it is killed.
        self.socket_path = Path(self.tmux("display-message", "-p", "#{socket_path}").strip())

    def tmux(self, *args: str) -> str:
        done = subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True,
                              text=True, timeout=30)
        if done.returncode != 0 and "kill-server" not in args:
            raise AssertionError(f"tmux {' '.join(args[:3])}: {done.stderr.strip()}")
        return done.stdout

    def screen(self) -> list[str]:
        """The visible rows, without trailing blanks and without the empty rows at the end."""
        return trimmed(self.tmux("capture-pane", "-p", "-t", "run").split("\n"))

    def cursor(self) -> tuple[int, int]:
        """The cursor's column and row in the visible rows."""
        x, y = self.tmux("display-message", "-p", "-t", "run", "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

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

    def close(self) -> None:
        self.tmux("kill-server")
        self.socket_path.unlink(missing_ok=True)
        subprocess.run([WINESERVER, "-k"], env=wine_environment(), check=False, timeout=60)


class PrefixTestCase(unittest.TestCase):
    """A test whose run finds an empty PREFIX/drive_c/VALTORIN/Mdb (`self.folder`), removed
    again afterwards, and has a scratch folder of its own (`self.scratch`)."""

    def setUp(self) -> None:
        self.folder = PREFIX / "drive_c" / "VALTORIN" / "Mdb"
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        self.addCleanup(shutil.rmtree, PREFIX / "drive_c" / "VALTORIN", True)
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)


def hosts_unavailable() -> str | None:
    """Why this machine cannot host a pane running Wine, or None."""
    missing = [what for what, found in (("tmux", shutil.which("tmux")),
                                        ("Wine", os.path.exists(WINE))) if not found]
    return f"{' and '.join(missing)} not installed" if missing else None


def run_main(name: str, usage: str) -> int:
    """Runs the calling script's tests on the program and in the prefix its command line
    names. Where tmux or Wine is missing the suite cannot run: `cannot_run` decides between
    skipped and failed."""
    global EXE, PREFIX
    parser = argparse.ArgumentParser(description=usage,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("exe")
    parser.add_argument("--prefix", required=True)
    args, rest = parser.parse_known_args()
    EXE = os.path.abspath(args.exe)
    PREFIX = Path(args.prefix).resolve()
    if reason := hosts_unavailable():
        return cannot_run(name, reason)
    prepare_prefix()
    result = unittest.main(module="__main__", argv=[sys.argv[0], *rest], exit=False,
                           verbosity=2).result
    return 0 if result.wasSuccessful() else 1
