#!/bin/bash
# Checks that a signed quibrel.exe is the exe built from source plus a signature, nothing else.
#
#   scripts/verify-release.sh SIGNED UNSIGNED_EXE [SIGNED UNSIGNED_EXE]...
#
# SIGNED: a published quibrel.exe, or a published release zip (its quibrel.exe is checked).
# UNSIGNED_EXE: quibrel.exe as built from the same commit (`cmake --preset windows && cmake
# --build --preset windows`, build/windows32 for the 32-bit one; the build is reproducible) or
# the unsigned exe published beside it. One pair per release: the 64-bit and the 32-bit.
# The signature (and its time stamp) is removed with osslsigncode and the bytes left are
# compared with UNSIGNED_EXE: they are equal because the linker writes a correct PE checksum,
# which the removal computes again. An exe without a signature fails. Exit code 0 when every
# pair holds, 1 when one does not. Who signed is shown by Windows (Properties, Digital
# Signatures) or by `osslsigncode verify` (with -CAfile CERT.pem for a private certificate).
set -euo pipefail
if [ $# -eq 0 ] || [ $(($# % 2)) -ne 0 ]; then
  sed -n '4,4p' "$0" | sed 's/^# //' >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The exe to check: SIGNED itself, or the quibrel.exe in it when it is a zip.
signed_exe() {
  if [[ $1 == *.zip ]]; then
    unzip -p "$1" quibrel.exe >"$work/signed.exe" 2>"$work/log" && [ -s "$work/signed.exe" ] \
      || return 1
    echo "$work/signed.exe"
  else
    echo "$1"
  fi
}

# One pair: prints OK or FAILED with the reason; returns 1 when it does not hold.
check() {
  local signed=$1 unsigned=$2 exe
  rm -f "$work/stripped.exe" "$work/signature"
  if ! exe=$(signed_exe "$signed"); then
    echo "FAILED: no quibrel.exe in $signed" >&2
    return 1
  fi
  if ! osslsigncode extract-signature -in "$exe" -out "$work/signature" >"$work/log" 2>&1; then
    echo "FAILED: $signed has no signature" >&2
    return 1
  fi
  if ! osslsigncode remove-signature -in "$exe" -out "$work/stripped.exe" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "FAILED: the signature could not be removed from $signed" >&2
    return 1
  fi
  if ! cmp -s "$work/stripped.exe" "$unsigned"; then
    echo "FAILED: $signed without its signature differs from $unsigned" >&2
    return 1
  fi
  echo "OK: $signed is $unsigned plus a signature"
}

status=0
while [ $# -gt 0 ]; do
  check "$1" "$2" || status=1
  shift 2
done
exit $status
