#!/usr/bin/env python3
"""Generates a seeded, realistic form-347 export and the output a correct run makes of it.

    gen.py SIZE SEED INPUT EXPECTED

The export has a 500-byte declarant record as its first line, then declared-party records:
most are 299 bytes long (the form the exporting application leaves), some shorter, some
longer; names carry an occasional Latin-1 letter; every line ends with CR LF. The input is
at least SIZE bytes (whole lines). EXPECTED receives line 1 unchanged and every later line
cut to 299 bytes and followed by "000000" and 195 spaces, every line ending with CR LF.
"""
import random
import sys

CRLF = b"\r\n"
TAIL = b"000000" + b" " * 195
KEPT = 299
POOL_SIZE = 8192
BATCH = 4096

SURNAMES = [b"GARCIA", b"MARTINEZ", b"LOPEZ", b"SANCHEZ", b"PEREZ", b"GOMEZ", b"MU\xd1OZ",
            b"IBA\xd1EZ", b"FERN\xc1NDEZ", b"D\xcdAZ", b"MORENO", b"ALONSO", b"ROMERO"]
COMPANIES = [b"SUMINISTROS", b"TRANSPORTES", b"CONSTRUCCIONES", b"DISTRIBUCIONES",
             b"ASESORES", b"COMERCIAL", b"INDUSTRIAS", b"SERVICIOS"]
SUFFIXES = [b"SL", b"SA", b"SLU", b"SCOOP", b"CB"]


def nif(rng):
    letter = b"ABCDEFGHJ"[rng.randrange(9)]
    return bytes([letter]) + b"%08d" % rng.randrange(10**8)


def name(rng):
    if rng.random() < 0.5:
        words = [rng.choice(SURNAMES), rng.choice(SURNAMES), b"JOSE MARIA"]
    else:
        words = [rng.choice(COMPANIES), rng.choice(SURNAMES), rng.choice(SUFFIXES)]
    return b" ".join(words)[:40].ljust(40)


def amount(rng):
    return b" " + b"%015d" % rng.randrange(10**10)


def declared_record(rng, year, declarant):
    """One declared-party record, at its full 500 bytes."""
    fields = [b"2347", year, declarant, nif(rng), b" " * 9, name(rng), b"D",
              b"%02d" % rng.randrange(1, 53), b"  ", bytes([rng.choice(b"ABEFG")]),
              amount(rng), b" " * 2, amount(rng)]
    quarters = b"".join(amount(rng) for _ in range(8))
    body = b"".join(fields) + quarters
    return body.ljust(500, b"0")[:500]


def line_length(rng):
    draw = rng.random()
    if draw < 0.85:
        return KEPT
    if draw < 0.95:
        return rng.randrange(120, KEPT)
    return rng.randrange(KEPT + 1, 501)


def make_pool(rng, year, declarant):
    lines = [declared_record(rng, year, declarant)[:line_length(rng)] for _ in range(POOL_SIZE)]
    return [line + CRLF for line in lines], [line[:KEPT] + TAIL + CRLF for line in lines]


def main():
    size, seed, input_path, expected_path = int(sys.argv[1]), int(sys.argv[2]), *sys.argv[3:5]
    rng = random.Random(seed)
    year, declarant = b"2025", nif(rng)
    header = (b"1347" + year + declarant + name(rng) + b"T" + b"%09d" % rng.randrange(10**9)
              ).ljust(500) + CRLF
    pool_in, pool_out = make_pool(rng, year, declarant)
    with open(input_path, "wb") as source, open(expected_path, "wb") as expected:
        source.write(header)
        expected.write(header)
        written = len(header)
        while written < size:
            picks = rng.choices(range(POOL_SIZE), k=BATCH)
            chunk = b"".join(pool_in[i] for i in picks)
            if written + len(chunk) > size:
                # The last batch stops at the first whole line that reaches the size.
                count, total = 0, 0
                while written + total < size:
                    total += len(pool_in[picks[count]])
                    count += 1
                picks, chunk = picks[:count], chunk[:total]
            source.write(chunk)
            expected.write(b"".join(pool_out[i] for i in picks))
            written += len(chunk)


if __name__ == "__main__":
    main()
