"""Names that keep one test run's things apart from another run's, so that two runs at once
(two builds, two checkouts) never touch each other's.

scripts/test.sh sets QUIBREL_TMUX_PREFIX to a name unique to its run and, at its end, stops the
tmux servers whose socket names start with it, and only those.
"""

import os
import time

DEFAULT_TMUX_PREFIX = "quibrel"


def tmux_socket_name(kind: str) -> str:
    """A tmux socket name (for `tmux -L`) of this run's, unique to this process and moment:
    the run's prefix, then KIND (what the server is for)."""
    prefix = os.environ.get("QUIBREL_TMUX_PREFIX") or DEFAULT_TMUX_PREFIX
    return f"{prefix}-{kind}-{os.getpid()}-{time.monotonic_ns()}"
