#!/usr/bin/env python3
"""Runs two Linux builds of quibrel on the same generated inputs and compares what they leave:
the output file's bytes, the console's bytes and the exit code. For a change that must keep
every written byte as it was, run the build before it against the build after it.

  compare_binaries.py BEFORE AFTER [--count N] [--seed N]

Inputs are made of the pieces where line rules are easy to get wrong (runs of CR, CR LF, LF,
NUL, Ctrl-Z, bytes above 127), between texts whose lengths fall around 299 bytes and around
the 8192-byte reads, so that every piece also lands on a read's edge. Each run is in a private
mount namespace with a tmpfs on /mnt, where the Linux build finds C:\\VALTORIN\\Mdb (root).
Exits non-zero at the first difference and keeps that input in the current folder.
"""

import argparse
import os
import random
import subprocess
import sys
from pathlib import Path

FOLDER = Path("/mnt/c/VALTORIN/Mdb")
LENGTHS = [0, 1, 2, 298, 299, 300, 301, 509, 510, 511, 8189, 8190, 8191, 8192, 8193, 16383]
SEPARATORS = [b"\r\n", b"\n", b"\r", b"\r\r\n", b"\r\r\r\n", b"\r\r", b"\r\r\r", b"\0", b"\0\0\n"]


def text(rng: random.Random, length: int) -> bytes:
    alphabet = b"ABCxyz019 \xd1\xe9\x80\xff"
    return bytes(rng.choice(alphabet) for _ in range(length))


def generated_input(rng: random.Random) -> bytes:
    parts = []
    for _ in range(rng.randrange(1, 12)):
        length = rng.choice(LENGTHS) if rng.random() < 0.6 else rng.randrange(0, 40000)
        parts.append(text(rng, length))
        parts.append(rng.choice(SEPARATORS))
    data = b"".join(parts)
    if rng.random() < 0.1:  # a Ctrl-Z somewhere
        at = rng.randrange(len(data) + 1)
        data = data[:at] + b"\x1a" + data[at:]
    if rng.random() < 0.3:  # the last line end cut off
        data = data[: rng.randrange(len(data) + 1)]
    return data


def run(binary: str) -> tuple[int, bytes, bytes | None]:
    output = FOLDER / "Mod347_ok.txt"
    output.unlink(missing_ok=True)
    done = subprocess.run([binary], stdin=subprocess.DEVNULL, capture_output=True, check=False)
    return done.returncode, done.stdout, output.read_bytes() if output.exists() else None


def compare(before: str, after: str, count: int, seed: int) -> int:
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/mnt"], check=True)
    FOLDER.mkdir(parents=True)
    rng = random.Random(seed)
    for index in range(count):
        data = generated_input(rng)
        (FOLDER / "Mod347.txt").write_bytes(data)
        if run(before) != run(after):
            Path(f"difference-{seed}-{index}.txt").write_bytes(data)
            print(f"input {index} (seed {seed}) differs: kept in difference-{seed}-{index}.txt")
            return 1
    print(f"{count} inputs (seed {seed}): outputs, consoles and exit codes identical")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=347)
    parser.add_argument("--inside-namespace", action="store_true", help=argparse.SUPPRESS)
    opts = parser.parse_args()
    if opts.inside_namespace:
        return compare(opts.before, opts.after, opts.count, opts.seed)
    command = ["unshare", "-m", "--propagation", "private", sys.executable, __file__,
               os.path.abspath(opts.before), os.path.abspath(opts.after),
               "--count", str(opts.count), "--seed", str(opts.seed), "--inside-namespace"]
    return subprocess.run(command, check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
