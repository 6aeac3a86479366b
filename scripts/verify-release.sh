#!/bin/bash
# Checks that a signed quibrel.exe is the exe built from source plus a signature, nothing else.
#
#   scripts/verify-release.sh SIGNED_EXE UNSIGNED_EXE
#
# SIGNED_EXE: the published quibrel.exe. UNSIGNED_EXE: quibrel.exe as built from the same
# commit (`cmake --preset windows && cmake --build --preset windows`; the build is reproducible)
# or the quibrel-unsigned.exe published beside it. The signature (and its time stamp) is
# removed with osslsigncode and the bytes left are compared with UNSIGNED_EXE: they are equal
# because the linker writes a correct PE checksum, which the removal computes again. Exit code
# 0 when they are equal, 1 when not. Who signed is shown by Windows (Properties, Digital
# Signatures) or by `osslsigncode verify`.
set -euo pipefail
if [ $# -ne 2 ]; then
  sed -n '4,4p' "$0" | sed 's/^# //' >&2
  exit 2
fi
signed=$1
unsigned=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! osslsigncode remove-signature -in "$signed" -out "$work/stripped.exe" >"$work/log" 2>&1; then
  cat "$work/log" >&2
  echo "FAILED: no signature could be removed from $signed" >&2
  exit 1
fi
if cmp -s "$work/stripped.exe" "$unsigned"; then
  echo "OK: $signed is $unsigned plus a signature"
  exit 0
fi
echo "FAILED: $signed without its signature differs from $unsigned" >&2
exit 1
