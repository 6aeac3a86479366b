"""The end-to-end cases: what lies in C:\\VALTORIN\\Mdb before a run, and what must follow."""

from dataclasses import dataclass, field

# What a run must end with.
OK = "ok"  # complete run, exit 0
OPEN_INPUT = "open_input"  # input cannot be opened, exit 255
OPEN_OUTPUT = "open_output"  # output cannot be opened, exit 255
READ_ERROR = "read_error"  # input not readable to its end, exit 255, no output left
WRITE_ERROR = "write_error"  # output not fully written, exit 255, no output left

# What stands at a path before the run (besides a plain file holding bytes).
ABSENT = "absent"
DIRECTORY = "directory"
FIFO = "fifo"
DEV_FULL = "symlink to /dev/full"
PROC_MEM = "symlink to /proc/self/mem"  # a regular file whose read fails with EIO
HARD_LINK_TO_INPUT = "hard link to Mod347.txt"  # the very file the run reads
SYMLINK_TO_INPUT = "symlink to Mod347.txt"
# A link to a file outside the folder, on a disk that fills part way through the copy.
LINK_ON_FULL_DISK = "symlink to a file on a full disk"

# Another Windows program with one of the files open while the run starts
# (tests/support/file_holder_win32.cpp): the file's name and how the program opens it.
EXPORT_BEING_WRITTEN = ("Mod347.txt", "write")  # the accounting application still exporting
OUTPUT_LOCKED = ("Mod347_ok.txt", "deny-write")  # reads the old copy, sharing reads only
INPUT_VIEWED = ("Mod347.txt", "read")  # a viewer, sharing reads and writes
OUTPUT_VIEWED = ("Mod347_ok.txt", "read")

# What the Windows test bundle sets up itself (tests/e2e/bundle_cases.py): every other case
# needs a Linux view of the files and runs under Wine alone.
BUNDLE_KINDS = (ABSENT, DIRECTORY, HARD_LINK_TO_INPUT)


@dataclass
class Case:
    name: str
    input: bytes | str = ABSENT  # bytes of Mod347.txt, or one of the kinds above
    output: bytes | str = ABSENT  # what stands at Mod347_ok.txt before the run
    expect: str = OK
    args: list[str] = field(default_factory=list)
    no_folder: bool = False  # C:\VALTORIN\Mdb itself missing
    linux_only: bool = False
    # Files another Windows program holds open during the run: Windows share modes, so
    # Windows only (the Linux build's cases: tests/lifetime/other_programs_test.py).
    held: list[tuple[str, str]] = field(default_factory=list)
    # The run is held once it has opened both files (its console output is not read), while
    # other programs try the files and a second run starts: none of them writes either file,
    # the second run cannot open the output, viewers still read both, and the held run then
    # ends as `expect` says. Windows share modes too.
    held_run: bool = False

    def in_windows_bundle(self) -> bool:
        """True when the Windows test bundle runs this case on Windows itself."""
        return not self.linux_only and all(isinstance(kind, bytes) or kind in BUNDLE_KINDS
                                           for kind in (self.input, self.output))


def _later(*lengths: int) -> bytes:
    """A head line, then later lines of the given lengths, each ending CR LF."""
    body = b"".join(bytes([0x61 + i % 26]) * n + b"\r\n" for i, n in enumerate(lengths))
    return b"1347HEAD\r\n" + body


def _many_lines(count: int) -> bytes:
    return b"".join(b"2347 line %07d\n" % i for i in range(count))


def _long_lines() -> bytes:
    return b"F" * (2 << 20) + b"\r\n" + b"L" * (3 << 20) + b"\r\n" + b"short\r\n"


def _piece_edges() -> bytes:
    # A lone CR as the 511th byte of the file, and CR LF split across 511-byte pieces.
    first = b"x" * 510 + b"\r" + b"y" * 20
    return first + b"\r\n" + b"z" * 509 + b"\r\n" + b"w" * 1021 + b"\r\n"


def _read_edges() -> bytes:
    # CR bytes at the end of an 8192-byte read whose line end comes with the next read: in
    # line 1, which goes through in pieces, and in a later line short enough to be kept whole.
    first = b"F" * 8190 + b"\r\r\r\n"  # two CR bytes end the first read
    second = b"S" * (24576 - 200 - len(first) - 3) + b"\r\r\n"
    third = b"T" * 198 + b"\r\r\r\n"  # two CR bytes end the third read; one stays in the line
    return first + second + third + b"last\r"


FIXTURES = [
    Case("crlf", b"H1\r\n" + b"A" * 299 + b"\r\nshort\r\n"),
    Case("lf_only", b"H1\n" + b"A" * 299 + b"\nshort\n"),
    Case("mixed_line_ends", b"H1\r\nA\nB\r\nC\n"),
    Case("no_final_line_end", b"H1\r\nA\r\nlast without end"),
    Case("empty_file", b""),
    Case("one_line_no_end", b"Q" * 350),
    Case("first_line_over_500", b"F" * 777 + b"\r\nx\r\n"),
    Case("empty_first_line", b"\r\nx\r\n"),
    Case("only_line_ends", b"\r\n\r\n\n"),
    Case("later_299_300_10_0", _later(299, 300, 10, 0, 298, 1000)),
    Case("nul_and_high_bytes", b"H\x00\xff\r\n" + bytes(range(256)) + b"\r\n\x00\x00\r\n"),
    Case("multibyte_cut_at_299", b"H\r\n" + b"a" * 298 + "\u00e9\u00e9".encode() + b"\r\n"),
    Case("ctrl_z_in_line", b"H\r\nT2\x1aT3\r\nT4\r\n"),
    Case("ctrl_z_after_last_end", b"H\r\nT2\r\n\x1a\r\nT3\r\n"),
    Case("ctrl_z_first_byte", b"\x1aH\r\n"),
    Case("cr_cr_lf", b"H\r\r\nT\r\r\n"),
    Case("lone_cr_is_data", b"H\rX\r\nA\rB\r\n\rEND\r"),
    Case("final_cr_dropped", b"H\r\nT\r"),
    Case("bom_kept", b"\xef\xbb\xbfH\r\nX\r\n"),
    Case("piece_edges", _piece_edges()),
    Case("read_edges", _read_edges()),
    Case("count_12345", _many_lines(12345)),
    Case("long_lines_mb", _long_lines()),
]

SPECIAL = [
    Case("missing_input", expect=OPEN_INPUT),
    Case("missing_folder", expect=OPEN_INPUT, no_folder=True),
    Case("missing_input_keeps_old_output", output=b"old output\r\n", expect=OPEN_INPUT),
    Case("input_is_directory", input=DIRECTORY, expect=OPEN_INPUT),
    Case("input_is_fifo", input=FIFO, expect=OPEN_INPUT, linux_only=True),
    Case("output_is_directory", input=b"H\r\nx\r\n", output=DIRECTORY, expect=OPEN_OUTPUT),
    Case("full_disk", input=_later(299, 10), output=DEV_FULL, expect=WRITE_ERROR),
    # The link goes; the file it named is left empty, never holding a partial copy.
    Case("full_disk_through_link", input=_later(*[299] * 3000), output=LINK_ON_FULL_DISK,
         expect=WRITE_ERROR),
    # Emptying the output would destroy the input: the open fails, both left as they were.
    Case("output_hard_link_to_input", input=_later(299, 10), output=HARD_LINK_TO_INPUT,
         expect=OPEN_OUTPUT),
    Case("output_symlink_to_input", input=_later(299, 10), output=SYMLINK_TO_INPUT,
         expect=OPEN_OUTPUT),
    Case("read_error", input=PROC_MEM, expect=READ_ERROR, linux_only=True),
    Case(
        "arguments_ignored",
        input=_later(299, 10),
        args=["--help", "/?", "C:\\VALTORIN\\Mdb\\otro.txt", "", "a b"],
    ),
    Case("existing_output_replaced", input=_later(5), output=b"Z" * 100000 + b"\r\n"),
    Case("export_still_being_written", input=_later(299, 10), output=b"copia anterior\r\n",
         held=[EXPORT_BEING_WRITTEN], expect=OPEN_INPUT),
    Case("output_locked_against_writers", input=_later(299, 10), output=b"copia anterior\r\n",
         held=[OUTPUT_LOCKED], expect=OPEN_OUTPUT),
    Case("viewers_of_both_files", input=_later(299, 10), output=b"copia anterior\r\n",
         held=[INPUT_VIEWED, OUTPUT_VIEWED]),
    Case("second_run_while_the_first_writes", input=_later(*[299] * 1000),
         output=b"copia anterior\r\n", held_run=True),
]
