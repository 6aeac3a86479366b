#!/usr/bin/env python3
"""The signed release round trip, with a throwaway key and certificate made here by openssl,
both as a PKCS#12 file and on a throwaway SoftHSM token (its own SOFTHSM2_CONF, in this test's
folder): scripts/sign.sh signs copies of the build's releases (every architecture given; with
only one, a copy of it stands in for the other architecture's release, since sign.sh reads no
architecture from the exe) and

- the signature verifies against that certificate, names the program, and its signing time is
  the commit's time; scripts/verify-release.sh finds each signed exe and zip, its signature
  removed, equal byte for byte to the unsigned build, and refuses an exe changed after signing
  and an exe with no signature at all;
- the token, the PKCS#12 file and signing again give the same bytes (RSA signs
  deterministically); the checksum file passes `sha256sum -c`; the signed zips hold what the
  built ones hold around the signed exe; TIMESTAMP-MISSING.txt says the stamp is missing;
- a wrong PIN, a wrong password, and a PIN neither set nor askable (no terminal: refused before
  osslsigncode runs) fail and leave signed/ exactly as it was, or absent when it was;
- on a terminal, the PIN is asked once with the echo off: the right one signs, a wrong one
  fails without a second question;
- `sign.sh --add-timestamp`, served by a throwaway time-stamp server on 127.0.0.1 (`openssl
  ts`), changes nothing when the server fails midway, and otherwise stamps every exe (verified)
  and writes the zips and the checksums again, TIMESTAMP-MISSING.txt gone;
- the first release's signed exe, unpacked from its signed zip into the build's Wine prefix,
  gives the sample's output.

First of all the linker's PE checksum of each exe is checked: the round trip holds only while
it is correct.

  signing_test.py --release EXE ZIP [--release EXE ZIP] --source DIR --examples DIR
                  --prefix WINEPREFIX

ZIP: quibrel-VERSION-ARCH.zip. Without osslsigncode, openssl, softhsm2-util and its module,
unzip or Wine it cannot run (tests/support/cannot_run.py).
"""

import argparse
import calendar
import contextlib
import fcntl
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import zipfile
from http.server import BaseHTTPRequestHandler, HTTPServer
from pathlib import Path

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "cmake"))
import release_zip  # noqa: E402
import zip_wine_test  # noqa: E402
from cannot_run import cannot_run  # noqa: E402

PASSWORD = "contrasena de prueba"
PIN = "246813"
TOOLS = ("osslsigncode", "openssl", "softhsm2-util", "sha256sum", "unzip", zip_wine_test.WINE)
SOFTHSM_MODULES = ("/usr/lib/softhsm/libsofthsm2.so",
                   "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so")
MISSING_STAMP = "TIMESTAMP-MISSING.txt"
GUARD_SECONDS = 120  # a guard against a run that waits for ever, not a speed check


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


class Release:
    """One architecture's release: its exe and zip as built, and its names in signed/."""

    def __init__(self, exe: Path, zip_path: Path, arch: str | None = None):
        self.exe, self.zip = exe, zip_path
        self.version, built_arch = zip_path.stem.removeprefix("quibrel-").rsplit("-", 1)
        self.arch = arch or built_arch
        self.zip_name = f"quibrel-{self.version}-{self.arch}.zip"
        stem = "quibrel" if self.arch == "win64" else f"quibrel-{self.arch}"
        self.signed, self.unsigned = f"{stem}.exe", f"{stem}-unsigned.exe"


class Signer:
    """The throwaway signer: a self-signed code-signing certificate, its key as a PKCS#12
    file, and the same key on a SoftHSM token of this test's own."""

    def __init__(self, work: Path, module: str):
        self.pem, key, self.p12 = work / "cert.pem", work / "key.pem", work / "cert.p12"
        self_signed(self.pem, key, "quibrel throwaway test signer", "codeSigning")
        run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", self.pem, "-out", self.p12,
             "-passout", f"pass:{PASSWORD}"])
        (work / "tokens").mkdir()
        config = work / "softhsm2.conf"
        config.write_text(f"directories.tokendir = {work / 'tokens'}\n"
                          "objectstore.backend = file\nlog.level = ERROR\n")
        self.env = {"SOFTHSM2_CONF": str(config)}
        token = ["softhsm2-util", "--token", "quibrel-test", "--pin", PIN]
        run(["softhsm2-util", "--init-token", "--free", "--label", "quibrel-test", "--so-pin",
             "13579024", "--pin", PIN], env=dict(os.environ, **self.env))
        run(token + ["--import", key, "--label", "signer", "--id", "01"],
            env=dict(os.environ, **self.env))
        self.token_args = ["--pkcs11-module", module, "--key",
                           "pkcs11:token=quibrel-test;object=signer;type=private",
                           "--cert", self.pem]


def self_signed(pem: Path, key: Path, common_name: str, usage: str) -> None:
    """A throwaway self-signed certificate in PEM, and its key in KEY, for USAGE (the value of
    its extended key usage)."""
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
         pem, "-days", "2", "-subj", f"/CN={common_name}", "-addext",
         f"extendedKeyUsage={usage}", "-addext", "keyUsage=digitalSignature"])


def sign_command(source: Path, builds: list[Path], args: list, env: dict | None
                 ) -> tuple[list, dict]:
    """scripts/sign.sh on BUILDS, and an environment with only the secrets ENV gives."""
    clean = {k: v for k, v in os.environ.items() if not k.startswith("QUIBREL_SIGN_")}
    command = ["bash", source / "scripts" / "sign.sh"]
    for build in builds:
        command += ["--build", build]
    return command + args, dict(clean, **(env or {}))


def sign_sh(source: Path, builds: list[Path], args: list, env: dict | None = None
            ) -> subprocess.CompletedProcess:
    """scripts/sign.sh on BUILDS, without a terminal, with only the secrets ENV gives."""
    command, env = sign_command(source, builds, args, env)
    return run(command, env=env, stdin=subprocess.DEVNULL, start_new_session=True)


def verify_release(source: Path, *pairs: Path) -> bool:
    """scripts/verify-release.sh: each signed exe or zip, its signature removed, is the
    unsigned exe beside it in PAIRS byte for byte."""
    return run(["bash", source / "scripts" / "verify-release.sh", *pairs]).returncode == 0


def on_terminal(command: list, env: dict, typed: str) -> tuple[int | None, bytes]:
    """COMMAND run with a terminal of its own: once it shows "PIN: " and has turned the echo
    off, TYPED and a line end are typed. Returns its exit code (None: still running at the
    guard's end) and all it showed."""
    master, slave = os.openpty()
    child = subprocess.Popen(command, env=env, stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True,
                             preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    shown, deadline, typed_yet = b"", time.monotonic() + GUARD_SECONDS, False
    try:
        while time.monotonic() < deadline:
            if not typed_yet and b"PIN: " in shown \
                    and not termios.tcgetattr(master)[3] & termios.ECHO:
                os.write(master, typed.encode() + b"\n")
                typed_yet = True
            if select.select([master], [], [], 0.05)[0]:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # every end of the terminal closed: the run is over
                    break
                if not chunk:
                    break
                shown += chunk
        if time.monotonic() >= deadline:
            return None, shown
        return child.wait(timeout=GUARD_SECONDS), shown
    finally:
        child.kill()
        os.close(master)


def copy_builds(releases: list[Release], folder: Path) -> list[Path]:
    """The releases as built, one build folder each, in FOLDER."""
    builds = []
    for release in releases:
        build = folder / f"windows-{release.arch}"
        build.mkdir(parents=True)
        shutil.copy(release.exe, build / "quibrel.exe")
        shutil.copy(release.zip, build / release.zip_name)
        builds.append(build)
    return builds


def tree(folder: Path) -> dict:
    """Everything under FOLDER (names relative to it): a file's bytes, None for a folder."""
    return {str(p.relative_to(folder)): p.read_bytes() if p.is_file() else None
            for p in sorted(folder.rglob("*"))}


def signing_time(verified: str) -> int | None:
    """The signing time that `osslsigncode verify` shows, in seconds since 1970 (UTC)."""
    for line in verified.splitlines():
        if line.strip().startswith("Signing time:"):
            shown = " ".join(line.split(":", 1)[1].split())
            return calendar.timegm(time.strptime(shown, "%b %d %H:%M:%S %Y GMT"))
    return None


def signature_faults(signed: Path, release: Release, signer: Signer, commit: int) -> list[str]:
    """The signature of RELEASE's exe in SIGNED: verified, the program's name, SHA-256, and
    the commit's time rather than the clock's."""
    verified = run(["osslsigncode", "verify", "-CAfile", signer.pem, "-in",
                    signed / release.signed])
    shown = f"{release.signed}: {verified.stdout}{verified.stderr}"
    if verified.returncode != 0 or "Signature verification: ok" not in verified.stdout:
        return [f"the signature does not verify: {shown}"]
    faults = [f"the signature does not show {needed!r}: {shown}"
              for needed in ("Text description: quibrel", "SHA256") if needed not in shown]
    if signing_time(verified.stdout) != commit:
        faults.append(f"{release.signed} was signed at {signing_time(verified.stdout)}, not at "
                      f"the commit's time {commit}")
    return faults


def release_check_faults(source: Path, signed: Path, releases: list[Release]) -> list[str]:
    """verify-release.sh accepts each signed exe and zip with its unsigned build, all pairs at
    once, and refuses an exe changed after signing and the unsigned exe given as signed."""
    faults = []
    pairs = [p for r in releases for p in (signed / r.signed, r.exe, signed / r.zip_name, r.exe)]
    if not verify_release(source, *pairs):
        faults.append("verify-release.sh: a signed exe or zip without its signature differs "
                      "from the unsigned build")
    changed = bytearray((signed / releases[0].signed).read_bytes())
    changed[0x400] ^= 0xFF  # a byte of the code, after signing
    (signed.parent.parent / "changed.exe").write_bytes(changed)
    for fake, what in ((signed.parent.parent / "changed.exe", "an exe changed after signing"),
                       (releases[0].exe, "an exe with no signature")):
        if verify_release(source, fake, releases[0].exe, signed / releases[1].signed,
                          releases[1].exe):
            faults.append(f"verify-release.sh accepts {what}")
    return faults


def zip_faults(signed: Path, release: Release) -> list[str]:
    """The signed zip holds what the built one holds, the signed exe in place of the other."""
    with zipfile.ZipFile(signed / release.zip_name) as archive, \
            zipfile.ZipFile(release.zip) as built:
        if archive.namelist() != built.namelist():
            return [f"{release.zip_name} holds {archive.namelist()}, built {built.namelist()}"]
        faults = [f"{release.zip_name}: {name} is not the one built"
                  for name in built.namelist() if name not in ("quibrel.exe", "SHA256SUMS.txt")
                  and archive.read(name) != built.read(name)]
        if archive.read("quibrel.exe") != (signed / release.signed).read_bytes():
            faults.append(f"{release.zip_name} does not hold the signed exe")
        # A user compares the checksum of the zip's quibrel.exe with its line in the checksum
        # file, which names it as signed/ does: the guide must give that name.
        if release.signed not in archive.read("LEEME.txt").decode("utf-8-sig"):
            faults.append(f"{release.zip_name}: LEEME.txt does not say that its quibrel.exe "
                          f"is {release.signed} in the checksum file")
    return faults


def folder_faults(signed: Path, releases: list[Release], stamped: bool) -> list[str]:
    """signed/ as published: the files of every release, one checksum file naming them all
    (not the note on the missing time stamp, there until the release is stamped)."""
    sums = f"quibrel-{releases[0].version}-sha256.txt"
    listed = [n for r in releases for n in (r.zip_name, r.signed, r.unsigned)]
    names = sorted(p.name for p in signed.iterdir())
    want = sorted(listed + [sums] + ([] if stamped else [MISSING_STAMP]))
    if names != want:
        return [f"signed/ holds {names}, expected {want}"]
    faults = [f"{r.unsigned} is not the unsigned build" for r in releases
              if (signed / r.unsigned).read_bytes() != r.exe.read_bytes()]
    lines = (signed / sums).read_bytes().split(b"\r\n")
    if [line.split(b"  ")[-1].decode() for line in lines[:-1]] != listed or lines[-1]:
        faults.append(f"{sums} does not name {listed} with CR LF line ends: {lines}")
    checked = run(["sha256sum", "--strict", "-c", sums], cwd=signed)
    if checked.returncode != 0:
        faults.append(f"sha256sum -c {sums}: {checked.stdout}{checked.stderr}")
    for release in releases:
        faults += zip_faults(signed, release)
    return faults


def refusal_faults(source: Path, work: Path, releases: list[Release], signer: Signer,
                   existing: list[Path]) -> list[str]:
    """Signings that must fail, each on a copy of the releases with no signed/ yet and on the
    builds EXISTING, whose signed/ must stay byte for byte as it was."""
    stub = work / "stub-bin"  # an osslsigncode that only records that it ran
    stub.mkdir()
    (stub / "osslsigncode").write_text(f"#!/bin/sh\ntouch '{work / 'osslsigncode-ran'}'\nexit 1\n")
    (stub / "osslsigncode").chmod(0o755)
    no_pin = dict(signer.env, PATH=f"{stub}:{os.environ['PATH']}")
    cases = [
        ("a wrong PIN", signer.token_args, dict(signer.env, QUIBREL_SIGN_PIN="999999")),
        ("a wrong password", [signer.p12], {"QUIBREL_SIGN_PASSWORD": "otra"}),
        ("no PIN and no terminal", signer.token_args, no_pin),
        # The PIN in the key's URI shows in the process list, and bypasses the one attempt.
        ("the PIN in the key's URI",
         [f"{a};pin-value={PIN}" if str(a).startswith("pkcs11:") else a
          for a in signer.token_args], dict(signer.env, QUIBREL_SIGN_PIN=PIN)),
    ]
    before = tree(existing[0])
    faults = []
    for number, (what, args, env) in enumerate(cases):
        fresh = copy_builds(releases, work / f"refused-{number}")
        unsigned = tree(fresh[0])
        for builds in (fresh, existing):
            done = sign_sh(source, builds, args, env)
            if done.returncode == 0:
                faults.append(f"sign.sh with {what} succeeded")
        if tree(fresh[0]) != unsigned:
            faults.append(f"sign.sh with {what} left {sorted(os.listdir(fresh[0]))}")
        if tree(existing[0]) != before:
            faults.append(f"sign.sh with {what} changed an existing signed/: "
                          f"{sorted(os.listdir(existing[0]))}")
    if (work / "osslsigncode-ran").exists():
        faults.append("sign.sh with no PIN and no terminal ran osslsigncode")
    return faults


def terminal_faults(source: Path, work: Path, releases: list[Release], signer: Signer
                    ) -> list[str]:
    """The PIN unset and a terminal there: asked once, without echo; the right one signs, a
    wrong one fails with no second question and no signed/."""
    faults = []
    for pin, right in ((PIN, True), ("999999", False)):
        what = f"the {'right' if right else 'wrong'} PIN typed on the terminal"
        builds = copy_builds(releases, work / f"terminal-{what.split()[1]}")
        code, shown = on_terminal(*sign_command(source, builds, signer.token_args, signer.env),
                                  pin)
        if code is None:
            faults.append(f"{what}: still waiting after {GUARD_SECONDS} s: {shown!r}")
        elif (code == 0) != right or (builds[0] / "signed").exists() != right:
            faults.append(f"{what}: exit {code}, signed/ {sorted(os.listdir(builds[0]))}")
        if shown.count(b"PIN: ") != 1 or pin.encode() in shown:
            faults.append(f"{what}: not asked once without echo: {shown!r}")
    return faults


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


def time_stamp_server(work: Path, answers: int) -> tuple[HTTPServer, Path]:
    """A throwaway RFC 3161 time-stamp server on 127.0.0.1 whose first ANSWERS requests get a
    time stamp from `openssl ts -reply` and the others an HTTP error, and the certificate it
    signs with."""
    pem, key, config = work / "tsa.pem", work / "tsa.key", work / "tsa.cnf"
    if not pem.exists():
        self_signed(pem, key, "quibrel throwaway time stamps", "critical,timeStamping")
        (work / "tsa.serial").write_text("01\n")
        config.write_text(TSA_CONFIG.format(serial=work / "tsa.serial"))
    left = [answers]

    class Answer(BaseHTTPRequestHandler):
        def do_POST(self) -> None:
            (work / "tsa.query").write_bytes(self.rfile.read(int(self.headers["Content-Length"])))
            if left[0] == 0:
                with contextlib.suppress(OSError):  # the client may be gone already
                    self.send_error(503)
                return
            left[0] -= 1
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
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, pem


def add_timestamp(source: Path, builds: list[Path], work: Path, answers: int
                  ) -> tuple[subprocess.CompletedProcess, Path]:
    """`sign.sh --add-timestamp` served by a server that answers ANSWERS requests."""
    server, tsa_pem = time_stamp_server(work, answers)
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/"
        return sign_sh(source, builds, ["--add-timestamp", url]), tsa_pem
    finally:
        server.shutdown()
        server.server_close()


def time_stamp_faults(source: Path, builds: list[Path], releases: list[Release],
                      signer: Signer) -> list[str]:
    """--add-timestamp on the signed release of BUILDS: a server failing after its first
    answer changes nothing; a working one stamps every exe."""
    signed = builds[0] / "signed"
    before = tree(builds[0])
    done, _ = add_timestamp(source, builds, builds[0].parent, 1)
    if done.returncode == 0 or tree(builds[0]) != before:
        return [f"sign.sh --add-timestamp failing midway left signed/ changed (exit "
                f"{done.returncode}): {sorted(os.listdir(builds[0]))}"]
    done, tsa_pem = add_timestamp(source, builds, builds[0].parent, len(releases))
    if done.returncode != 0:
        return [f"sign.sh --add-timestamp failed: {done.stdout}{done.stderr}"]
    faults = []
    for release in releases:
        verified = run(["osslsigncode", "verify", "-CAfile", signer.pem, "-TSA-CAfile", tsa_pem,
                        "-in", signed / release.signed])
        if verified.returncode != 0 or "Timestamp is not available" in verified.stdout \
                or (signed / release.signed).read_bytes() == before[f"signed/{release.signed}"]:
            faults.append(f"no verified time stamp on {release.signed}: {verified.stdout}")
    faults += folder_faults(signed, releases, stamped=True)
    return faults + release_check_faults(source, signed, releases)


def round_trip_faults(source: Path, work: Path, releases: list[Release], signer: Signer
                      ) -> tuple[list[str], list[Path]]:
    """The releases signed with the PKCS#12 file, and with the token twice (the second time
    over the first signed/): all three the same bytes, and the release as published. Returns
    the faults and the builds signed with the token."""
    commit = release_zip.source_epoch(source)
    by_p12, by_token = copy_builds(releases, work / "p12"), copy_builds(releases, work / "token")
    token_env = dict(signer.env, QUIBREL_SIGN_PIN=PIN)
    for builds, args, env in ((by_p12, [signer.p12], {"QUIBREL_SIGN_PASSWORD": PASSWORD}),
                              (by_token, signer.token_args, token_env)):
        done = sign_sh(source, builds, args, env)
        if done.returncode != 0:
            return [f"sign.sh {args[0]} failed: {done.stdout}{done.stderr}"], by_token
    signed = by_token[0] / "signed"
    first = tree(signed)
    done = sign_sh(source, by_token, signer.token_args, token_env)
    faults = [] if done.returncode == 0 else [f"signing again failed: {done.stderr}"]
    if tree(signed) != first or tree(by_p12[0] / "signed") != first:
        faults.append("the token twice and the PKCS#12 file gave different signed releases")
    for release in releases:
        faults += signature_faults(signed, release, signer, commit)
    faults += folder_faults(signed, releases, stamped=False)
    return faults + release_check_faults(source, signed, releases), by_token


def tool_missing() -> str | None:
    for tool in TOOLS:
        if shutil.which(tool) is None:
            return f"{tool} not found"
    if not any(Path(module).exists() for module in SOFTHSM_MODULES):
        return f"no SoftHSM module in {SOFTHSM_MODULES}"
    return None


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--release", nargs=2, action="append", required=True, type=Path,
                        metavar=("EXE", "ZIP"))
    for option in ("--source", "--examples", "--prefix"):
        parser.add_argument(option, required=True, type=Path)
    args = parser.parse_args()
    if missing := tool_missing():
        return cannot_run("release_signing", missing)
    releases = [Release(exe, zip_path) for exe, zip_path in args.release]
    for release in releases:
        computed, written = pe_checksum(release.exe.read_bytes())
        if computed != written:
            print(f"FAIL: {release.exe}'s PE checksum is {written:#x}, expected {computed:#x}: "
                  "a signed exe could not be compared with it")
            return 1
    if len(releases) == 1:  # the other architecture stands in, so that two are signed
        other = "win32" if releases[0].arch == "win64" else "win64"
        releases.append(Release(releases[0].exe, releases[0].zip, other))
    module = next(m for m in SOFTHSM_MODULES if Path(m).exists())
    prefix = args.prefix.resolve()
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    with tempfile.TemporaryDirectory(prefix="quibrel-signing-") as scratch:
        work = Path(scratch)
        signer = Signer(work, module)
        faults, builds = round_trip_faults(args.source, work, releases, signer)
        if not faults:
            faults += time_stamp_faults(args.source, builds, releases, signer)
            faults += refusal_faults(args.source, work, releases, signer, builds)
            faults += terminal_faults(args.source, work, releases, signer)
            folder = prefix / "drive_c" / "Descargas" / "quibrel-firmado"
            faults += zip_wine_test.unpack(builds[0] / "signed" / releases[0].zip_name, folder)
            faults += zip_wine_test.run_from(folder, prefix / "drive_c", args.examples, env)
            shutil.rmtree(folder.parent, ignore_errors=True)
    for fault in faults:
        print(f"FAIL: {fault}")
    if faults:
        return 1
    print(f"signed {[r.arch for r in releases]} with a throwaway PKCS#12 file and token: "
          "verified, stripped to the unsigned builds, signed again to the same bytes, "
          "refused without changing signed/, time-stamped, and run under Wine")
    return 0


if __name__ == "__main__":
    sys.exit(main())
