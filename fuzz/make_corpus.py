#!/usr/bin/env python3
"""Writes the seed corpus: the inputs where line rules are easy to get wrong.

fuzz/corpus/fixup_run/ holds plain input files; fuzz/corpus/line_reader/ holds the
same files behind the reader target's flag byte and chunk-size bytes.
"""
import pathlib

CR, LF, CTRL_Z = b"\r", b"\n", b"\x1a"
CRLF = CR + LF


def text(length, seed=0):
    """`length` bytes of record-like text without CR, LF, NUL or Ctrl-Z."""
    alphabet = b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
    return bytes(alphabet[(i * 7 + seed) % len(alphabet)] for i in range(length))


def seeds():
    yield "empty", b""
    yield "crlf_only", CRLF
    yield "lone_cr", CR
    yield "lf_lf", LF + LF
    yield "two_lines_crlf", text(20) + CRLF + text(30, 1) + CRLF
    yield "no_final_line_end", text(20) + CRLF + text(30, 1)
    yield "cr_cr_lf", text(5) + CR + CR + LF + text(5, 1) + CR + CR + CR + LF
    yield "cr_at_end", text(5) + CRLF + text(5, 1) + CR
    yield "cr_before_ctrl_z", text(5) + CR + CTRL_Z + text(3)
    yield "ctrl_z_after_last_line", text(10) + CRLF + CTRL_Z
    yield "ctrl_z_in_line", text(10) + CRLF + text(4, 1) + CTRL_Z + text(6, 2) + CRLF
    yield "nul_runs", b"\0" * 3 + CRLF + text(4) + b"\0" * 600 + CRLF + b"\0" * 511
    yield "bom", b"\xef\xbb\xbf" + text(12) + CRLF + text(12, 1) + CRLF
    yield "lone_cr_inside", text(8) + CR + text(8, 1) + CRLF
    for offset in (510, 511, 512, 8191, 8192):
        # A CR on either side of a 511-byte piece or an 8192-byte buffer boundary.
        yield f"cr_at_{offset}_then_lf", text(offset - 1) + CRLF + text(4)
        yield f"cr_at_{offset}_then_text", text(offset - 1) + CR + text(4) + CRLF
        yield f"cr_cr_lf_at_{offset}", text(offset - 1) + CR + CR + LF + text(4)
    for length in (510, 511, 512, 1022, 1023, 1024):
        yield f"line_{length}_crlf", text(40) + CRLF + text(length, 3) + CRLF + text(9) + CRLF
        yield f"line_{length}_lf", text(40) + LF + text(length, 3) + LF
    yield "records", text(500) + CRLF + text(299, 1) + CRLF + text(300, 2) + CRLF + text(10) + CRLF
    # CR bytes held back at the end of the 8192-byte buffer, then a line end, text or the end.
    for offset in (8190, 8191):
        yield f"cr_run_at_{offset}_then_lf", text(offset - 1) + CR * 3 + LF + text(4)
        yield f"cr_run_at_{offset}_then_text", text(offset - 1) + CR * 2 + text(4) + LF
        yield f"cr_run_at_{offset}_then_end", text(offset - 1) + CR * 2
    yield "long_later_line", text(20) + CRLF + text(19000, 1) + CR + CRLF + text(5) + CRLF


# Reader variants: (flags, chunk-size codes); see fuzz_line_reader.cpp.
READER_VARIANTS = {
    "whole": (0x00, b""),
    "small": (0x23, bytes([0, 6, 200])),
    "fail": (0x11, bytes([254])),
    "pieces": (0x40, b""),
    "pieces_small": (0x63, bytes([0, 6, 200])),
    "pieces_fail": (0x51, bytes([254])),
    "prefix": (0x80, b""),
    "prefix_small": (0xE3, bytes([0, 6, 200])),
    "prefix_fail": (0x91, bytes([254])),
}


def main():
    root = pathlib.Path(__file__).resolve().parent / "corpus"
    for name, data in seeds():
        (root / "fixup_run").mkdir(parents=True, exist_ok=True)
        (root / "fixup_run" / name).write_bytes(data)
        (root / "line_reader").mkdir(parents=True, exist_ok=True)
        for variant, (flags, codes) in READER_VARIANTS.items():
            seed = bytes([flags | len(codes)]) + codes + data
            (root / "line_reader" / f"{name}.{variant}").write_bytes(seed)


if __name__ == "__main__":
    main()
