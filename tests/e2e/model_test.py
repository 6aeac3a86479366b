#!/usr/bin/env python3
"""Keeps the reference model honest: it is checked against hand-written lines and byte counts,
and the bundled sample's fixed file must be what the model makes of the sample."""

import unittest
from pathlib import Path

import model

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


class ReadLines(unittest.TestCase):
    def test_line_rules(self):
        table = [
            (b"T1\r\nT2\r\n", [b"T1", b"T2"]),
            (b"T1\nT2\n", [b"T1", b"T2"]),
            (b"T1\r\nT2", [b"T1", b"T2"]),
            (b"\r\n", [b""]),
            (b"T\r\r\n", [b"T"]),
            (b"T\r\r\r\n", [b"T\r"]),
            (b"T\r", [b"T"]),
            (b"\r", [b""]),
            (b"T1\r\n\x1a", [b"T1"]),
            (b"T1\r\nT2\x1aT3\r\n", [b"T1", b"T2"]),
            (b"T\r\x1a", [b"T"]),
            (b"", []),
            (b"A\rB\nC\x00D\n", [b"A\rB", b"C\x00D"]),
            (b"\xef\xbb\xbfH\n", [b"\xef\xbb\xbfH"]),
        ]
        for data, lines in table:
            with self.subTest(data=data):
                self.assertEqual(model.read_lines(data), lines)


class FixedFile(unittest.TestCase):
    def test_record_lengths(self):
        for length, record_length in [(0, 201), (10, 211), (298, 499), (299, 500), (5000, 500)]:
            with self.subTest(length=length):
                record = model.rewrite_record(b"x" * length)
                self.assertEqual(len(record), record_length)
                self.assertTrue(record.endswith(b"000000" + b" " * 195))

    def test_first_line_unchanged_later_lines_rewritten(self):
        fixed, count = model.fixed_file(b"F" * 600 + b"\nshort\r\n")
        self.assertEqual(count, 2)
        self.assertEqual(fixed, b"F" * 600 + b"\r\nshort000000" + b" " * 195 + b"\r\n")


class Console(unittest.TestCase):
    def test_line_lengths_of_a_complete_run(self):
        lines = model.console_success(37).split(b"\r\n")
        self.assertEqual(lines[-1], b"")  # every line ends with CR LF
        self.assertEqual([len(line) for line in lines[1:-1]], [0, 56, 45, 69, 0, 43, 72, 40, 23])
        self.assertIn(b"Procesadas  37 filas. Proceso finalizado", lines)

    def test_open_error_follows_the_opening_lines(self):
        text = model.console_open_error(model.INPUT_PATH)
        self.assertTrue(text.endswith(b"\r\n\r\nERROR: opening file C:\\VALTORIN\\Mdb\\Mod347.txt\r\n"))
        self.assertEqual(text.count(b"\r\n"), 7)


class BundledSample(unittest.TestCase):
    def test_fixed_sample_is_the_models(self):
        fixed, count = model.fixed_file((EXAMPLES / "Mod347.txt").read_bytes())
        self.assertGreater(count, 20)
        self.assertEqual((EXAMPLES / "Mod347_ok.txt").read_bytes(), fixed)


if __name__ == "__main__":
    unittest.main()
