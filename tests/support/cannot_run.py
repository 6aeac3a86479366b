#!/usr/bin/env python3
"""The one rule for a suite that cannot do its real check on this machine.

Outside continuous integration the suite reports itself skipped: it prints the reason and
exits 77, which ctest counts as skipped (SKIP_RETURN_CODE 77) and scripts/test.sh names in its
summary. With the environment variable CI set (continuous integration sets CI=true) the suite
fails instead, with the reason, so that a green run there means every check ran.

From Python:  sys.exit(cannot_run("suite_name", "the reason"))
From a shell: python3 tests/support/cannot_run.py suite_name "the reason"; exit $?
"""

import os
import sys

SKIPPED = 77
FAILED = 1


def under_ci() -> bool:
    """CI set to anything but an empty value, "0" or "false"."""
    return os.environ.get("CI", "").strip().lower() not in ("", "0", "false")


def cannot_run(suite: str, reason: str) -> int:
    """The exit code of SUITE, which cannot do its real check here for REASON: 77 (skipped)
    outside continuous integration, a failure under it. Says which, and why."""
    if under_ci():
        print(f"{suite}: FAILED: cannot run its real check here: {reason}", flush=True)
        return FAILED
    print(f"{suite}: SKIPPED: cannot run its real check here: {reason}", flush=True)
    return SKIPPED


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(cannot_run(sys.argv[1], sys.argv[2]))
