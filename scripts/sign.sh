#!/bin/bash
# Signs the Windows release of quibrel (Authenticode) so that it stays verifiable: the signed
# exe is the reproducible unsigned exe plus a signature, which scripts/verify-release.sh removes
# again to compare the bytes.
#
#   scripts/sign.sh [--build DIR] CERT.p12
#       Signs DIR/quibrel.exe (DIR: build/windows, after `cmake --build --preset windows`)
#       with the certificate and key in CERT.p12, whose password is taken from the variable
#       QUIBREL_SIGN_PASSWORD: SHA-256, the program's name, and the signing time fixed to the
#       commit's time, so that signing again gives the same bytes. No time stamp (see
#       --add-timestamp). Writes a fresh DIR/signed/ holding the signed quibrel.exe, the
#       unsigned one as quibrel-unsigned.exe, the zip rebuilt around the signed exe, and
#       quibrel-VERSION-sha256.txt naming all three (for `sha256sum -c`, or certutil by hand).
#   scripts/sign.sh [--build DIR] --add-timestamp URL
#       Adds the time stamp of the RFC 3161 time-stamp server at URL to DIR/signed/quibrel.exe,
#       on a machine that reaches it, and writes the exe, the zip and the checksums again.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/windows

usage() {
  sed -n '5,16p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# The zip and the checksums of DIR/signed, written again around the signed exe there.
write_signed_release() {
  local signed=$1 version=$2
  python3 "$ROOT/cmake/release_zip.py" --exe "$signed/quibrel.exe" \
    --leeme "$ROOT/packaging/LEEME.txt" --source "$ROOT" \
    --zip "$signed/quibrel-$version-win64.zip" --sums "$signed/quibrel-$version-sha256.txt" \
    --also "$signed/quibrel-unsigned.exe"
}

# The version of the release in BUILD, from its zip's name.
release_version() {
  local zips=("$BUILD"/quibrel-*-win64.zip)
  [ -f "${zips[0]}" ] || { echo "no release zip in $BUILD: build the windows preset first" >&2; exit 1; }
  local name=${zips[0]##*/quibrel-}
  echo "${name%-win64.zip}"
}

# The time of the source's last commit, by the rule of the release zip's entry times.
commit_time() {
  python3 -c 'import sys; from pathlib import Path; sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1] + "/cmake"); import release_zip
print(release_zip.source_epoch(Path(sys.argv[1])))' "$ROOT"
}

sign() {
  local cert=$1 signed=$BUILD/signed version
  : "${QUIBREL_SIGN_PASSWORD?the password of $cert is read from QUIBREL_SIGN_PASSWORD}"
  version=$(release_version)
  rm -rf "$signed"
  mkdir -p "$signed"
  cp "$BUILD/quibrel.exe" "$signed/quibrel-unsigned.exe"
  # A signing that fails leaves no signed/ that could pass for a release.
  if ! osslsigncode sign -pkcs12 "$cert" -readpass <(printf '%s' "$QUIBREL_SIGN_PASSWORD") \
    -h sha256 -n quibrel -time "$(commit_time)" \
    -in "$signed/quibrel-unsigned.exe" -out "$signed/quibrel.exe" >/dev/null; then
    rm -rf "$signed"
    echo "signing with $cert failed" >&2
    exit 1
  fi
  write_signed_release "$signed" "$version"
  echo "signed, without a time stamp: ${signed#"$ROOT"/}/"
}

add_timestamp() {
  local url=$1 signed=$BUILD/signed
  [ -f "$signed/quibrel.exe" ] || { echo "nothing signed in $signed" >&2; exit 1; }
  rm -f "$signed/quibrel-stamped.exe"
  osslsigncode add -ts "$url" -in "$signed/quibrel.exe" -out "$signed/quibrel-stamped.exe" \
    >/dev/null
  mv "$signed/quibrel-stamped.exe" "$signed/quibrel.exe"
  write_signed_release "$signed" "$(release_version)"
  echo "time stamp added: ${signed#"$ROOT"/}/"
}

if [ "${1:-}" = --build ]; then
  [ $# -ge 2 ] || usage
  BUILD=$(cd "$2" && pwd)
  shift 2
fi
case "${1:-}" in
  --add-timestamp) [ $# -eq 2 ] || usage; add_timestamp "$2" ;;
  "" | -*) usage ;;
  *) [ $# -eq 1 ] || usage; sign "$1" ;;
esac
