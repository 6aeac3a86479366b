#!/usr/bin/env python3
"""The signed release round trip, with a throwaway certificate made here by openssl:
scripts/sign.sh signs a copy of the build's release; the signature verifies against that
certificate and names the program; scripts/verify-release.sh finds the signed exe, its signature
removed, equal byte for byte to the unsigned build (and refuses one changed after signing);
signing again gives the same bytes; the checksum file passes `sha256sum -c`; the signed exe,
unpacked from the signed zip into the build's Wine prefix, gives the sample's output; and
`sign.sh --add-timestamp` adds a time stamp from a throwaway time-stamp server on 127.0.0.1
(`openssl ts`) and writes the exe, the zip and the checksums again, still verifiable. First of
all the linker's PE checksum of quibrel.exe is checked: the round trip holds only while it is
correct.

  signing_test.py --exe quibrel.exe --zip quibrel-VERSION-win64.zip --source DIR
                  --examples DIR --prefix WINEPREFIX

Without osslsigncode, openssl, unzip or Wine it cannot run (tests/support/cannot_run.py).
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zipfile
from http.server import BaseHTTPRequestHandler, HTTPServer
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import zip_wine_test  # noqa: E402
from cannot_run import cannot_run  # noqa: E402

PASSWORD = "contrasena de prueba"
TOOLS = ("osslsigncode", "openssl", "unzip", zip_wine_test.WINE)


def pe_checksum(data: bytes) -> tuple[int, int]:
    """The PE checksum computed over DATA as Windows does, and the one its header holds."""
    field = struct.unpack_from("<I", data, 0x3C)[0] + 4 + 20 + 64
    total = 0
    padded = data + b"\0" * (-len(data) % 4)
    for offset in range(0, len(padded), 4):
        if offset != field:
            total += struct.unpack_from("<I", padded, offset)[0]
            total = (total & 0xFFFFFFFF) + (total >> 32)
    total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF, struct.unpack_from("<I", data, field)[0]


def run(command: list, **options) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, text=True, timeout=300, check=False,
                          **options)


def self_signed(pem: Path, key: Path, common_name: str, usage: str) -> None:
    """A throwaway self-signed certificate in PEM, and its key in KEY, for USAGE (the value of
    its extended key usage)."""
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
         pem, "-days", "2", "-subj", f"/CN={common_name}", "-addext",
         f"extendedKeyUsage={usage}", "-addext", "keyUsage=digitalSignature"])


def verify_release(source: Path, signed_exe: Path, exe: Path) -> bool:
    """scripts/verify-release.sh: SIGNED_EXE, its signature removed, is EXE byte for byte."""
    return run(["bash", source / "scripts" / "verify-release.sh", signed_exe, exe]).returncode == 0


def throwaway_certificate(work: Path) -> tuple[Path, Path]:
    """A self-signed code-signing certificate: its PEM, and a PKCS#12 file with its key."""
    pem, key, p12 = work / "cert.pem", work / "key.pem", work / "cert.p12"
    self_signed(pem, key, "quibrel throwaway test signer", "codeSigning")
    run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", pem, "-out", p12, "-passout",
         f"pass:{PASSWORD}"])
    return pem, p12


TSA_CONFIG = """[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {serial}
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def time_stamp_server(work: Path) -> tuple[HTTPServer, Path]:
    """A throwaway RFC 3161 time-stamp server on 127.0.0.1 that answers one request with
    `openssl ts -reply`, and the certificate it signs with."""
    pem, key, config = work / "tsa.pem", work / "tsa.key", work / "tsa.cnf"
    self_signed(pem, key, "quibrel throwaway time stamps", "critical,timeStamping")
    (work / "tsa.serial").write_text("01\n")
    config.write_text(TSA_CONFIG.format(serial=work / "tsa.serial"))

    class Answer(BaseHTTPRequestHandler):
        def do_POST(self) -> None:
            (work / "tsa.query").write_bytes(self.rfile.read(int(self.headers["Content-Length"])))
            run(["openssl", "ts", "-reply", "-config", config, "-queryfile", work / "tsa.query",
                 "-signer", pem, "-inkey", key, "-out", work / "tsa.reply"])
            reply = (work / "tsa.reply").read_bytes()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args) -> None:
            pass

    server = HTTPServer(("127.0.0.1", 0), Answer)
    threading.Thread(target=server.handle_request, daemon=True).start()
    return server, pem


def time_stamp_faults(source: Path, build: Path, pem: Path, exe: Path, zip_name: str,
                      version: str) -> list[str]:
    """`sign.sh --add-timestamp` on the signed release in BUILD."""
    work = build.parent
    before = (build / "signed" / "quibrel.exe").read_bytes()
    server, tsa_pem = time_stamp_server(work)
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/"
        done = run(["bash", source / "scripts" / "sign.sh", "--build", build, "--add-timestamp",
                    url])
    finally:
        server.server_close()
    if done.returncode != 0:
        return [f"sign.sh --add-timestamp failed: {done.stdout}{done.stderr}"]
    signed = build / "signed"
    verified = run(["osslsigncode", "verify", "-CAfile", pem, "-TSA-CAfile", tsa_pem, "-in",
                    signed / "quibrel.exe"])
    faults = []
    if verified.returncode != 0 or "Timestamp is not available" in verified.stdout \
            or (signed / "quibrel.exe").read_bytes() == before:
        faults.append(f"no verified time stamp: {verified.stdout}{verified.stderr}")
    faults += folder_faults(signed, exe, zip_name, version)
    if not verify_release(source, signed / "quibrel.exe", exe):
        faults.append("verify-release.sh: the time-stamped exe without its signature differs "
                      "from the unsigned build")
    return faults


def signed_copy(source: Path, build: Path, exe: Path, zip_path: Path, p12: Path) -> list[str]:
    """The release copied to BUILD and signed there with scripts/sign.sh."""
    build.mkdir()
    shutil.copy(exe, build / "quibrel.exe")
    shutil.copy(zip_path, build / zip_path.name)
    done = run(["bash", source / "scripts" / "sign.sh", "--build", build, p12],
               env=dict(os.environ, QUIBREL_SIGN_PASSWORD=PASSWORD))
    return [] if done.returncode == 0 else [f"sign.sh failed: {done.stdout}{done.stderr}"]


def signature_faults(signed: Path, pem: Path, source: Path, exe: Path) -> list[str]:
    faults = []
    verified = run(["osslsigncode", "verify", "-CAfile", pem, "-in", signed / "quibrel.exe"])
    if verified.returncode != 0 or "Signature verification: ok" not in verified.stdout:
        faults.append(f"the signature does not verify: {verified.stdout}{verified.stderr}")
    for needed in ("quibrel", "SHA256"):  # the program's name and the digest
        if needed not in verified.stdout:
            faults.append(f"the signature does not show {needed!r}")
    if not verify_release(source, signed / "quibrel.exe", exe):
        faults.append("verify-release.sh: the signed exe without its signature differs from "
                      "the unsigned build")
    changed = bytearray((signed / "quibrel.exe").read_bytes())
    changed[0x400] ^= 0xFF  # a byte of the code, after signing
    (signed.parent / "changed.exe").write_bytes(changed)
    if verify_release(source, signed.parent / "changed.exe", exe):
        faults.append("verify-release.sh accepts an exe changed after signing")
    return faults


def folder_faults(signed: Path, exe: Path, zip_name: str, version: str) -> list[str]:
    faults = []
    sums = f"quibrel-{version}-sha256.txt"
    names = sorted(p.name for p in signed.iterdir())
    want = sorted(["quibrel.exe", "quibrel-unsigned.exe", zip_name, sums])
    if names != want:
        return [f"signed/ holds {names}, expected {want}"]
    if (signed / "quibrel-unsigned.exe").read_bytes() != exe.read_bytes():
        faults.append("quibrel-unsigned.exe is not the unsigned build")
    listed = (signed / sums).read_bytes()
    if listed.count(b"\r\n") != 3 or listed.replace(b"\r\n", b"").count(b"\n"):
        faults.append(f"{sums} does not name three files with CR LF line ends: {listed!r}")
    checked = run(["sha256sum", "-c", sums], cwd=signed)
    if checked.returncode != 0:
        faults.append(f"sha256sum -c {sums}: {checked.stdout}{checked.stderr}")
    with zipfile.ZipFile(signed / zip_name) as archive:
        if archive.read("quibrel.exe") != (signed / "quibrel.exe").read_bytes():
            faults.append("the signed zip does not hold the signed exe")
    return faults


def main() -> int:
    parser = argparse.ArgumentParser()
    for option in ("--exe", "--zip", "--source", "--examples", "--prefix"):
        parser.add_argument(option, required=True, type=Path)
    args = parser.parse_args()
    for tool in TOOLS:
        if shutil.which(tool) is None:
            return cannot_run("release_signing", f"{tool} not found")
    computed, written = pe_checksum(args.exe.read_bytes())
    if computed != written:
        print(f"FAIL: quibrel.exe's PE checksum is {written:#x}, expected {computed:#x}: "
              "a signed exe could not be compared with it")
        return 1
    version = args.zip.name.removeprefix("quibrel-").removesuffix("-win64.zip")
    prefix = args.prefix.resolve()
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    with tempfile.TemporaryDirectory(prefix="quibrel-signing-") as scratch:
        work = Path(scratch)
        pem, p12 = throwaway_certificate(work)
        faults = signed_copy(args.source, work / "one", args.exe, args.zip, p12)
        faults += signed_copy(args.source, work / "again", args.exe, args.zip, p12)
        if not faults:
            signed = work / "one" / "signed"
            faults += signature_faults(signed, pem, args.source, args.exe)
            faults += folder_faults(signed, args.exe, args.zip.name, version)
            for name in ("quibrel.exe", args.zip.name):
                if (signed / name).read_bytes() != (work / "again" / "signed" / name).read_bytes():
                    faults.append(f"signing again gave other bytes of {name}")
            faults += time_stamp_faults(args.source, work / "again", pem, args.exe,
                                        args.zip.name, version)
            folder = prefix / "drive_c" / "Descargas" / "quibrel-firmado"
            faults += zip_wine_test.unpack(signed / args.zip.name, folder)
            faults += zip_wine_test.run_from(folder, prefix / "drive_c", args.examples, env)
            shutil.rmtree(folder.parent, ignore_errors=True)
    for fault in faults:
        print(f"FAIL: {fault}")
    if faults:
        return 1
    print("signed with a throwaway certificate: verified, stripped to the unsigned build, "
          "signed again to the same bytes, run under Wine, and time-stamped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
