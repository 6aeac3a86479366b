#!/usr/bin/env python3
"""Writes the Windows release: the zip a user downloads and its checksum file beside it.

  release_zip.py --exe quibrel.exe --leeme LEEME.txt --source DIR --zip OUT.zip
                 --sums quibrel-VERSION-sha256.txt [--also FILE ...]

The zip holds quibrel.exe, LEEME.txt and SHA256SUMS.txt (the checksum of quibrel.exe, for a
user who has only the unpacked folder), always in that order, with fixed modes and one fixed
time: the date of the source's last commit, or a constant when the source is not a git
checkout. So the same source gives the same zip bytes in any folder, on any day.
The checksum file lists the zip, quibrel.exe and every --also file (by name: they lie beside
it) in the format that `sha256sum -c` reads, with CR LF line ends for Windows Notepad. Its name
is not SHA256SUMS.txt, the name of the one inside the zip, which holds quibrel.exe's alone.
"""

import argparse
import hashlib
import subprocess
import sys
import time
import zipfile
from pathlib import Path

# 2026-01-01 00:00:00 UTC, for a source without its git history.
FALLBACK_EPOCH = 1767225600
ZIP_EARLIEST = 315532800  # 1980-01-01, the first time a zip entry can hold


def git(source: Path, *args: str) -> str | None:
    try:
        done = subprocess.run(["git", "-C", str(source), *args], capture_output=True, text=True,
                              timeout=60, check=False)
    except OSError:
        return None
    return done.stdout.strip() if done.returncode == 0 else None


def source_epoch(source: Path) -> int:
    """The commit time of the source's HEAD, or the fallback when it has no git history of
    its own (a source unpacked inside some other checkout must not take that one's date)."""
    top = git(source, "rev-parse", "--show-toplevel")
    if top is None or Path(top).resolve() != source.resolve():
        return FALLBACK_EPOCH
    stamp = git(source, "log", "-1", "--format=%ct")
    if stamp is None or not stamp.isdigit():
        return FALLBACK_EPOCH
    return max(int(stamp), ZIP_EARLIEST)


def entry(name: str, epoch: int, mode: int) -> zipfile.ZipInfo:
    """A zip entry with nothing of the machine in it: fixed time (UTC), mode and compression."""
    info = zipfile.ZipInfo(name, date_time=time.gmtime(epoch)[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3  # Unix, so that the mode below is the one unpacked on Linux
    info.external_attr = (0o100000 | mode) << 16
    return info


def write_zip(path: Path, members: list[tuple[str, bytes, int]], epoch: int) -> None:
    """Writes the zip of MEMBERS (name, bytes, mode), in their order, all at time EPOCH; the
    path holds either the whole zip or what it held before."""
    partial = path.with_name(path.name + ".part")
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data, mode in members:
            archive.writestr(entry(name, epoch, mode), data, compresslevel=9)
    partial.replace(path)


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def main() -> int:
    parser = argparse.ArgumentParser()
    for option in ("--exe", "--leeme", "--source", "--zip", "--sums"):
        parser.add_argument(option, required=True, type=Path)
    parser.add_argument("--also", action="append", default=[], type=Path)
    args = parser.parse_args()

    exe = args.exe.read_bytes()
    epoch = source_epoch(args.source)
    # CR LF: the file is for Notepad, beside quibrel.exe.
    exe_sum = f"{sha256(exe)}  quibrel.exe\r\n".encode("ascii")
    members = [
        ("quibrel.exe", exe, 0o755),
        ("LEEME.txt", args.leeme.read_bytes(), 0o644),
        ("SHA256SUMS.txt", exe_sum, 0o644),
    ]
    write_zip(args.zip, members, epoch)

    sums = (f"{sha256(args.zip.read_bytes())}  {args.zip.name}\r\n"
            f"{sha256(exe)}  quibrel.exe\r\n")
    sums += "".join(f"{sha256(path.read_bytes())}  {path.name}\r\n" for path in args.also)
    args.sums.write_bytes(sums.encode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
