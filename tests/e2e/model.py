"""Reference model of quibrel: the lines it reads, the file it writes, the bytes it prints.

Written to be read, not to be fast: every rule is one visible step.
"""

INPUT_PATH = b"C:\\VALTORIN\\Mdb\\Mod347.txt"
OUTPUT_PATH = b"C:\\VALTORIN\\Mdb\\Mod347_ok.txt"

KEPT_PREFIX = 299
RECORD_TAIL = b"000000" + b" " * 195
CRLF = b"\r\n"
CTRL_Z = b"\x1a"

BANNER = b"Programa: quibrel.exe / soporte@quibrel.es / Enero 2026"
EXPLANATION = [
    b"Este programa abre el archivo " + INPUT_PATH,
    b" y realiza modificaciones en un nuevo archivo",
    b" llamado " + OUTPUT_PATH + b" para que lo reconozca la AEAT.",
]


def read_lines(data: bytes) -> list[bytes]:
    """The lines the program reads from the input bytes, without their line ends."""
    if CTRL_Z in data:
        data = data[: data.index(CTRL_Z)]  # the first Ctrl-Z ends the input
    data = data.replace(b"\r\n", b"\n")  # text mode: CR LF is one LF
    lines = []
    pos = 0
    while pos < len(data):
        end = data.find(b"\n", pos)
        if end == -1:  # last line without a line end
            line, pos = data[pos:], len(data)
        else:
            line, pos = data[pos:end], end + 1
        if line.endswith(b"\r"):  # CR before the LF, or the input's last byte
            line = line[:-1]
        lines.append(line)
    return lines


def rewrite_record(line: bytes) -> bytes:
    """A later line as a record: its first 299 bytes, then the 201-byte tail."""
    return line[:KEPT_PREFIX] + RECORD_TAIL


def fixed_file(data: bytes) -> tuple[bytes, int]:
    """The output file made from the input bytes, and the count of lines processed."""
    lines = read_lines(data)
    records = lines[:1] + [rewrite_record(line) for line in lines[1:]]
    return b"".join(record + CRLF for record in records), len(records)


def _opening() -> bytes:
    lines = [BANNER, b""] + EXPLANATION + [b""]
    return b"".join(line + CRLF for line in lines)


def console_opening() -> bytes:
    """The banner and explanation with their empty lines, printed before any file is opened."""
    return _opening()


def console_success(count: int) -> bytes:
    """Everything printed by a complete run that processed `count` lines."""
    return _opening() + (
        b"Archivo cargado: " + INPUT_PATH + CRLF
        + b"Archivo nuevo generado: " + OUTPUT_PATH + b" listo para la AEAT" + CRLF
        + b"Procesadas  " + str(count).encode() + b" filas. Proceso finalizado" + CRLF
        + b"Puede cerrar la ventana" + CRLF
    )


def console_open_error(path: bytes) -> bytes:
    """Everything printed when the file at `path` cannot be opened."""
    return _opening() + b"ERROR: opening file " + path + CRLF


def console_read_error() -> bytes:
    """Everything printed when the input cannot be read to its end."""
    return _opening() + b"Archivo cargado: " + INPUT_PATH + CRLF + (
        b"ERROR: reading file " + INPUT_PATH + CRLF
    )


def console_write_error() -> bytes:
    """Everything printed when the output cannot be written completely."""
    return _opening() + b"Archivo cargado: " + INPUT_PATH + CRLF + (
        b"ERROR: writing file " + OUTPUT_PATH + CRLF
    )
