#!/usr/bin/env python3
"""The Windows release as a user meets it: the zip, its checksums, its LEEME.txt, and
quibrel.exe run from the folder the zip was unpacked into.

  zip_wine_test.py --zip ZIP --sums quibrel-VERSION-sha256.txt --exe EXE --leeme LEEME.txt --examples DIR
                   --prefix WINEPREFIX

The zip is unpacked with Info-ZIP's unzip (not the library that wrote it) into an empty folder
of the Wine prefix; quibrel.exe runs from there, its input not a console, on the bundled
sample export, and must print the complete run, write the expected bytes and exit 0.
The prefix is the build's own (created by the wine_prefix fixture).
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import model  # noqa: E402

WINE = "/usr/lib/wine/wine64"
RUN_LIMIT_SECONDS = 300  # a guard against a hanging run, not a speed check
MEMBERS = [("quibrel.exe", 0o755), ("LEEME.txt", 0o644), ("SHA256SUMS.txt", 0o644)]
BOM = b"\xef\xbb\xbf"
# Spanish words the texts once carried without their accents.
UNACCENTED = ["correccion", "linea", "lineas", "aplicacion", "configuracion", "espanol",
              "ningun", "codigo", "numero", "esta escrita"]
# The guide says "archivo"; it names no file that the zip lacks (the README is not in it).
FORBIDDEN = ["fichero", "README"]


def quoted_messages() -> list[str]:
    """The lines after the opening that a user looks up in LEEME.txt, byte for byte as the
    program prints them (the count line has a count where the guide has N)."""
    opening = len(model.console_opening())
    runs = [model.console_success(1), model.console_open_error(model.INPUT_PATH),
            model.console_open_error(model.OUTPUT_PATH), model.console_read_error(),
            model.console_write_error()]
    lines = {line.decode("ascii") for run in runs for line in run[opening:].split(model.CRLF)}
    return sorted(line for line in lines if line and not line.startswith("Procesadas"))


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def check_archive(path: Path) -> list[str]:
    """Entry order, one fixed time and fixed modes: what makes the zip the same in any build."""
    faults = []
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
    got = [(i.filename, (i.external_attr >> 16) & 0o777) for i in infos]
    if got != MEMBERS:
        faults.append(f"zip entries {got}, expected {MEMBERS}")
    if len({i.date_time for i in infos}) != 1:
        faults.append(f"zip entry times differ: {[i.date_time for i in infos]}")
    if any(i.extra for i in infos):
        faults.append("zip entries carry extra fields (times or owners of the build machine)")
    return faults


def check_sums(sums: Path, zip_path: Path, exe: bytes) -> list[str]:
    """The file beside the zip: its own name, CR LF for Notepad, and what `sha256sum -c` reads."""
    want = f"{sha256(zip_path.read_bytes())}  {zip_path.name}\r\n{sha256(exe)}  quibrel.exe\r\n"
    got = sums.read_bytes().decode("ascii")
    faults = [] if got == want else [f"{sums.name} is {got!r}, expected {want!r}"]
    if sums.name == "SHA256SUMS.txt":
        faults.append("the checksum file beside the zip has the name of the one inside it")
    return faults


def check_leeme(data: bytes, source: bytes) -> list[str]:
    """UTF-8 with a byte-order mark, CR LF only, written with accents; as in the source."""
    faults = []
    if data != source:
        faults.append("LEEME.txt in the zip differs from packaging/LEEME.txt")
    if not data.startswith(BOM):
        faults.append("LEEME.txt has no UTF-8 byte-order mark")
    if data.replace(b"\r\n", b"").count(b"\n") or data.replace(b"\r\n", b"").count(b"\r"):
        faults.append("LEEME.txt has a line end other than CR LF")
    try:
        text = data[len(BOM):].decode("utf-8")
    except UnicodeDecodeError as error:
        return faults + [f"LEEME.txt is not UTF-8: {error}"]
    address = re.search(rb"[\w.]+@[\w.]+", model.BANNER).group().decode("ascii")
    for needed in ["corrección", "línea", "¿", "certutil -hashfile quibrel.exe SHA256",
                   "Procesadas  N filas. Proceso finalizado", address]:
        if needed not in text:
            faults.append(f"LEEME.txt does not say {needed!r}")
    guide_lines = {line.strip() for line in text.split("\r\n")}
    for message in quoted_messages():
        if message not in guide_lines:
            faults.append(f"LEEME.txt does not quote the message {message!r} on a line of its own")
    for word in UNACCENTED:
        if re.search(rf"\b{word}\b", text, re.IGNORECASE):
            faults.append(f"LEEME.txt writes {word!r} without its accent")
    for word in FORBIDDEN:
        if re.search(rf"\b{word}\b", text, re.IGNORECASE):
            faults.append(f"LEEME.txt says {word!r}")
    return faults


def unpack(zip_path: Path, folder: Path) -> list[str]:
    """Unpacks into a new, empty folder, as Explorer's "Extract all" does."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    done = subprocess.run(["unzip", "-q", str(zip_path), "-d", str(folder)],
                          capture_output=True, timeout=120, check=False)
    if done.returncode != 0:
        return [f"unzip failed ({done.returncode}): {done.stderr.decode(errors='replace')}"]
    names = sorted(p.name for p in folder.iterdir())
    want = sorted(name for name, _ in MEMBERS)
    return [] if names == want else [f"unpacked folder holds {names}, expected {want}"]


def run_from(folder: Path, drive: Path, examples: Path, env: dict) -> list[str]:
    mdb = drive / "VALTORIN" / "Mdb"
    shutil.rmtree(drive / "VALTORIN", ignore_errors=True)
    mdb.mkdir(parents=True)
    source = (examples / "Mod347.txt").read_bytes()
    (mdb / "Mod347.txt").write_bytes(source)
    windows_exe = "C:\\" + str((folder / "quibrel.exe").relative_to(drive)).replace("/", "\\")
    done = subprocess.run([WINE, windows_exe], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=RUN_LIMIT_SECONDS, check=False)
    faults = []
    expected, count = model.fixed_file(source)
    if done.returncode != 0:
        faults.append(f"exit code {done.returncode}, expected 0")
    if done.stdout != model.console_success(count):
        faults.append(f"console bytes {done.stdout!r}")
    output = mdb / "Mod347_ok.txt"
    if not output.exists():
        faults.append("no Mod347_ok.txt written")
    elif output.read_bytes() != expected:
        faults.append("Mod347_ok.txt differs from the model's bytes")
    elif output.read_bytes() != (examples / "Mod347_ok.txt").read_bytes():
        faults.append("Mod347_ok.txt differs from examples/Mod347_ok.txt")
    shutil.rmtree(drive / "VALTORIN", ignore_errors=True)
    return faults


def main() -> int:
    parser = argparse.ArgumentParser()
    for option in ("--zip", "--sums", "--exe", "--leeme", "--examples", "--prefix"):
        parser.add_argument(option, required=True, type=Path)
    args = parser.parse_args()
    for tool in ("unzip", WINE):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} not found: bash scripts/setup.sh installs it")
    prefix = args.prefix.resolve()
    if not (prefix / "system.reg").exists():
        sys.exit(f"no Wine prefix at {prefix}")
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    drive = prefix / "drive_c"
    folder = drive / "Descargas" / args.zip.stem

    exe = args.exe.read_bytes()
    faults = check_archive(args.zip) + check_sums(args.sums, args.zip, exe)
    faults += unpack(args.zip, folder)
    if not faults:
        unpacked_exe = (folder / "quibrel.exe").read_bytes()
        if unpacked_exe != exe:
            faults.append("the unpacked quibrel.exe differs from the built one")
        if (folder / "SHA256SUMS.txt").read_bytes() != f"{sha256(exe)}  quibrel.exe\r\n".encode():
            faults.append("SHA256SUMS.txt does not hold the checksum of quibrel.exe")
        faults += check_leeme((folder / "LEEME.txt").read_bytes(), args.leeme.read_bytes())
        faults += run_from(folder, drive, args.examples, env)
    shutil.rmtree(folder.parent, ignore_errors=True)
    for fault in faults:
        print(f"FAIL: {fault}")
    if faults:
        return 1
    print(f"{args.zip.name}: unpacked, checked and run from {folder.relative_to(drive)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
