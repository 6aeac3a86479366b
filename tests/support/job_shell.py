#!/usr/bin/env python3
"""An interactive shell's job control in miniature, for runs in the background of a terminal.

  job_shell.py REPORT_FD COMMAND...

Runs as the session leader of the terminal on its standard input, which is its controlling
terminal. Starts COMMAND as a job in a process group of its own, kept out of the terminal's
foreground, as `COMMAND &` does in an interactive shell, and writes the job's process id to
REPORT_FD. Then, like the shell's commands:

  SIGUSR1  `fg`: the job's group becomes the terminal's foreground and the job gets SIGCONT;
  SIGUSR2  what the shell does when a job stops: it takes the terminal back into its own
           foreground and puts back the terminal's settings as it found them;
  SIGHUP   the terminal closed: the job gets SIGHUP too.

Ends as the job ended: with its exit code, or by the signal that ended it.
"""

import os
import signal
import subprocess
import sys
import termios

TERMINAL = 0


def main() -> None:
    report_fd = int(sys.argv[1])
    settings = termios.tcgetattr(TERMINAL)
    job_ids: list[int] = []  # the job's process id, once started

    def to_foreground(_signal, _frame) -> None:
        os.tcsetpgrp(TERMINAL, job_ids[0])
        os.killpg(job_ids[0], signal.SIGCONT)

    def take_back(_signal, _frame) -> None:
        os.tcsetpgrp(TERMINAL, os.getpgrp())
        termios.tcsetattr(TERMINAL, termios.TCSANOW, settings)

    # The commands are in place before the job's id is reported, since the test may send the
    # first one at once. The job starts with these signals at their default actions again.
    signal.signal(signal.SIGUSR1, to_foreground)
    signal.signal(signal.SIGHUP, lambda _signal, _frame: os.killpg(job_ids[0], signal.SIGHUP))
    signal.signal(signal.SIGUSR2, take_back)
    job = subprocess.Popen(sys.argv[2:], process_group=0)
    job_ids.append(job.pid)
    # Changing the terminal from the background raises SIGTTOU, which would stop this shell
    # when it takes the terminal back; the job was started with the dispositions found.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.write(report_fd, b"%d" % job.pid)
    os.close(report_fd)
    code = job.wait()
    if code >= 0:
        sys.exit(code)
    signal.signal(-code, signal.SIG_DFL)
    os.kill(os.getpid(), -code)


if __name__ == "__main__":
    main()
