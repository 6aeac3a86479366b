"""Runs of the real Linux binary where it finds its files: a private mount namespace in which
/mnt is an empty tmpfs and /mnt/c/VALTORIN/Mdb is a scratch folder of the test's, bound there.
The input and output files are then plain files of that folder, visible to the test, and
nothing of the machine's /mnt is touched.
"""

import signal
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from pty_terminal import (  # noqa: E402,F401  the suites' terminal, input and guard
    CONTROL_SIGNALS, GUARD_SECONDS, LAST_MESSAGE, SMALL_INPUT, UNSHARE_MOUNTS, Terminal, binary,
    preloaded_library, run_suite, tcsetattr_hooks)

INPUT_NAME = "Mod347.txt"
OUTPUT_NAME = "Mod347_ok.txt"
LOADED_MESSAGE = b"Archivo cargado: "

_SCRIPT = ('mount -t tmpfs tmpfs /mnt && mkdir -p /mnt/c/VALTORIN/Mdb && '
           'mount --bind "$1" /mnt/c/VALTORIN/Mdb && cd /mnt/c/VALTORIN/Mdb && {setup}'
           'shift && exec "$@"')


def default_control_signals() -> None:
    """For a child: the control signals at their default actions, however the test started."""
    for sig in CONTROL_SIGNALS:
        signal.signal(sig, signal.SIG_DFL)


def in_namespace(folder: Path, command: list[str], setup: str = "") -> list[str]:
    """COMMAND run in the namespace, after the shell commands SETUP have run in the bound
    folder. The command replaces the shell: its process id is the one that starts."""
    script = _SCRIPT.format(setup=f"{setup} && " if setup else "")
    return [*UNSHARE_MOUNTS, "sh", "-c", script, "sh", str(folder), *command]


GDB_GUARD_SECONDS = 120  # gdb loads the binary's symbols first; a guard, not a speed check
# A sanitized build's leak check refuses to run under a tracer and fails the run.
GDB_ENVIRONMENT = {"ASAN_OPTIONS": "detect_leaks=0"}


def under_gdb(script: Path) -> list[str]:
    """The binary run by gdb in batch mode with the gdb script SCRIPT and no gdb set-up of the
    machine's; the run's environment needs GDB_ENVIRONMENT."""
    return ["gdb", "-nx", "-batch", "-x", str(script), "--args", binary()]


# The types of the local file systems, on which the run trusts the leases of its input, as
# `stat -f` reports them: ext2/3/4, XFS, Btrfs, tmpfs.
LOCAL_FILE_SYSTEMS = {"ef53", "58465342", "9123683e", "1021994"}


def local_scratch_folder() -> tempfile.TemporaryDirectory:
    """A scratch folder on a local file system, where another program's open for writing is
    known to the run: the system's temporary folder, or /dev/shm where that is a network or
    overlay file system."""
    for base in (tempfile.gettempdir(), "/dev/shm"):
        kind = subprocess.run(["stat", "-f", "-c", "%t", base], capture_output=True, text=True)
        if kind.stdout.strip() in LOCAL_FILE_SYSTEMS:
            return tempfile.TemporaryDirectory(dir=base)
    raise AssertionError("no local file system for a scratch folder")
