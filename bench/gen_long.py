#!/usr/bin/env python3
"""Generates a seeded export with one very long line, and the SHA-256 of the output a correct
run makes of it.

    gen_long.py first|later SIZE SEED INPUT SHA256_FILE

first: line 1 is SIZE bytes long, then three short lines. later: a 500-byte line 1, then a
line of SIZE bytes, then a short line. The long line holds seeded bytes of every value but LF
and Ctrl-Z (lone CR bytes included; its last byte is no CR), so a misplaced or lost piece
shows. Written in pieces: neither the input nor the output is ever held whole.
"""
import hashlib
import random
import sys

CRLF = b"\r\n"
TAIL = b"000000" + b" " * 195
KEPT = 299
PIECE = 64 << 20
# Every byte value, LF and Ctrl-Z mapped to others.
TABLE = bytes(b if b not in (10, 26) else 65 + b % 26 for b in range(256))


def long_line(rng, size):
    """The long line, in pieces of at most 64 MiB."""
    left = size
    while left > 0:
        piece = rng.randbytes(min(PIECE, left)).translate(TABLE)
        left -= len(piece)
        if left == 0 and piece.endswith(b"\r"):
            piece = piece[:-1] + b"x"
        yield piece


def main():
    kind, size, seed, input_path, sha_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
        *sys.argv[4:6]
    rng = random.Random(seed)
    expected = hashlib.sha256()
    with open(input_path, "wb") as source:
        def both(data, output):
            source.write(data)
            expected.update(output)

        if kind == "first":
            for piece in long_line(rng, size):
                both(piece, piece)
            both(CRLF, CRLF)
            for line in (b"2347 short one", b"", b"2347 short three"):
                both(line + CRLF, line + TAIL + CRLF)
        else:
            head = b"1347".ljust(500, b"H")
            both(head + CRLF, head + CRLF)
            kept = b""
            for piece in long_line(rng, size):
                source.write(piece)
                kept += piece[: KEPT - len(kept)]
            both(CRLF, kept + TAIL + CRLF)
            both(b"2347 short" + CRLF, b"2347 short" + TAIL + CRLF)
    with open(sha_path, "w") as out:
        out.write(expected.hexdigest() + "\n")


if __name__ == "__main__":
    main()
