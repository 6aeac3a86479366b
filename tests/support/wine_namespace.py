"""The command line of a Wine suite that runs in a private mount namespace of its own: it
re-runs itself there, where it may mount file systems and where the prefix's wineserver,
started afresh, ends with the namespace.

  SUITE EXE --prefix DIR
"""

import argparse
import os
import subprocess
import sys

from cannot_run import cannot_run
from pty_terminal import UNSHARE_MOUNTS, namespace_unavailable


def main(suite: str, usage: str, run_inside, unavailable=lambda: None) -> int:
    """Inside the namespace, RUN_INSIDE(exe, prefix) gives the exit code; outside, the script
    re-runs itself in a new namespace, or cannot run where that namespace, or what UNAVAILABLE
    checks (it returns the reason), cannot be had here."""
    parser = argparse.ArgumentParser(description=usage.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--inside-namespace", action="store_true", help=argparse.SUPPRESS)
    opts = parser.parse_args()
    if opts.inside_namespace:
        return run_inside(os.path.abspath(opts.exe), opts.prefix)
    if reason := namespace_unavailable() or unavailable():
        return cannot_run(suite, reason)
    inner = [*UNSHARE_MOUNTS, sys.executable, sys.argv[0], *sys.argv[1:], "--inside-namespace"]
    return subprocess.run(inner).returncode
