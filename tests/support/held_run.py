"""A run of the real binary held, for as long as a test needs, right after it has opened both
of its files: the Linux binary in its namespace and quibrel.exe under Wine alike.

The run's standard output is a pipe of one page, filled beforehand so that the opening lines
(banner and explanation) fill it exactly. The run's next message, "Archivo cargado", comes only
once both files are open (and the output emptied), and it cannot be written: the run waits in
that write, owning both files, with nothing written to the output yet. The test sees the wait
in /proc (a thread of the run inside a write to that very pipe), never by time. `finish` reads
the pipe, and the run goes on to its end.
"""

import fcntl
import os
import platform
import subprocess
import time
from pathlib import Path

F_SETPIPE_SZ = 1031  # fcntl.F_SETPIPE_SZ, named by Python only from 3.10 on
PAGE = 4096
# The system call numbers of write and writev.
WRITE_CALLS = {"x86_64": (1, 20), "aarch64": (64, 66)}[platform.machine()]


def writing_to_pipe(pid: int, pipe: str) -> bool:
    """True while a thread of process PID waits inside a write to PIPE ("pipe:[inode]")."""
    try:
        for task in Path(f"/proc/{pid}/task").iterdir():
            fields = (task / "syscall").read_text().split()
            if len(fields) > 2 and fields[0].isdigit() and int(fields[0]) in WRITE_CALLS \
                    and os.readlink(f"/proc/{pid}/fd/{int(fields[1], 16)}") == pipe:
                return True
    except OSError:  # a thread or descriptor gone meanwhile, or the process itself
        pass
    return False


class HeldRun:
    """COMMAND started with its standard output held as above; OPENING is the number of bytes
    of the opening lines, ENVIRONMENT the run's environment."""

    def __init__(self, command: list[str], opening: int, guard_seconds: float,
                 environment: dict | None = None, preexec_fn=None):
        self.guard_seconds = guard_seconds
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, F_SETPIPE_SZ, PAGE)
        self.filler = PAGE - opening
        os.write(write_end, b"-" * self.filler)
        pipe = f"pipe:[{os.fstat(write_end).st_ino}]"
        self.run = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=write_end,
                                    env=environment, start_new_session=True,
                                    preexec_fn=preexec_fn)
        os.close(write_end)
        self.console = os.fdopen(read_end, "rb")
        while not writing_to_pipe(self.run.pid, pipe):
            if self.run.poll() is not None:
                self.close()
                raise AssertionError("the run ended before it was held")
            time.sleep(0.01)  # the interval of the look at /proc; the wait is for the state

    def finish(self) -> tuple[int, bytes]:
        """The run's exit code and everything it printed, once its standard output is read."""
        console = self.console.read()[self.filler:]
        return self.run.wait(timeout=self.guard_seconds), console

    def close(self) -> None:
        if self.run.poll() is None:
            self.run.kill()
            self.run.wait()
        self.console.close()
