#!/bin/bash
# Signs the Windows release of quibrel (Authenticode) so that it stays verifiable: each signed
# exe is the reproducible unsigned exe plus a signature, which scripts/verify-release.sh removes
# again to compare the bytes.
#
#   scripts/sign.sh [--build DIR]... --pkcs11-module MODULE --key PKCS11_URI --cert CERT.pem
#       Signs with a key held on a token (a USB token or a cloud HSM) reached through the
#       PKCS#11 library MODULE; CERT.pem holds the certificate followed by its intermediates.
#       The token's PIN is read from QUIBREL_SIGN_PIN, or asked once on the terminal.
#   scripts/sign.sh [--build DIR]... CERT.p12
#       Signs with the certificate and key of a PKCS#12 file (test and private certificates);
#       its password is read from QUIBREL_SIGN_PASSWORD, or asked once on the terminal.
#   scripts/sign.sh [--build DIR]... --add-timestamp URL
#       Adds the time stamp of the RFC 3161 server at URL to every signed exe, on a machine
#       that reaches it, and writes the zips and the checksums again.
#
# DIR: a Windows build holding quibrel.exe and its release zip quibrel-VERSION-ARCH.zip; by
# default build/windows, and build/windows32 as well when it holds a release. Each signature
# is SHA-256 with the program's name, its signing time the commit's time (signing again gives
# the same bytes). The release goes to the first DIR's signed/: per build the signed exe, the
# unsigned one, the zip rebuilt around the signed exe, then quibrel-VERSION-sha256.txt naming
# them all (for `sha256sum -c`, or certutil by hand), and TIMESTAMP-MISSING.txt until
# --add-timestamp has stamped it. signed/ is replaced only once everything has succeeded: a
# signing that fails leaves it as it was.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILDS=()
SIGNED=
STAGE=
ASIDE=
MISSING_STAMP=TIMESTAMP-MISSING.txt

usage() {
  sed -n '5,16p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

fail() {
  echo "sign.sh: $*" >&2
  exit 1
}

# The release zip of build DIR: quibrel-VERSION-ARCH.zip, its test bundle left aside.
release_zip() {
  local zip found=()
  for zip in "$1"/quibrel-*-win*.zip; do
    [[ -f $zip && $zip != *-tests.zip ]] && found+=("$zip")
  done
  [ ${#found[@]} -eq 1 ] \
    || fail "expected one release zip in $1, found ${#found[@]}: build it first"
  echo "${found[0]}"
}

arch_of() { local name=${1##*-}; echo "${name%.zip}"; }

version_of() { local name=${1##*/quibrel-}; echo "${name%-*.zip}"; }

# The names of an architecture's exes beside the zips: the 64-bit ones keep the names that
# releases have always had.
signed_name() { if [ "$1" = win64 ]; then echo quibrel.exe; else echo "quibrel-$1.exe"; fi; }

unsigned_name() {
  if [ "$1" = win64 ]; then echo quibrel-unsigned.exe; else echo "quibrel-$1-unsigned.exe"; fi
}

# The time of the source's last commit, by the rule of the release zip's entry times.
commit_time() {
  python3 -c 'import sys; from pathlib import Path; sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1] + "/cmake"); import release_zip
print(release_zip.source_epoch(Path(sys.argv[1])))' "$ROOT"
}

# The secret in variable NAME (the PIN or the password), else asked once on the terminal
# without echo. With neither, refuses: osslsigncode's PKCS#11 engine would ask on its own, and
# a run nobody answers would hang.
read_secret() {
  local name=$1 what=$2
  if [ -n "${!name+set}" ]; then
    SECRET=${!name}
    return
  fi
  { exec 3</dev/tty; } 2>/dev/null || fail "no $what: set $name, or run from a terminal"
  printf '%s: ' "$what" >/dev/tty
  IFS= read -rs -u 3 SECRET || fail "no $what read"
  printf '\n' >/dev/tty
  exec 3<&-
}

# Puts the staged folder in place of signed/, the old one moved aside first and removed last.
swap_in() {
  if [ -e "$SIGNED" ]; then
    ASIDE=$(mktemp -d "${SIGNED%/*}/.signed-old.XXXXXX")
    mv "$SIGNED" "$ASIDE/signed"
  fi
  mv "$STAGE" "$SIGNED"
  STAGE=
  [ -z "$ASIDE" ] || rm -rf "$ASIDE"
  ASIDE=
}

# On any exit: the staged folder removed, and the old signed/ moved back if it was aside.
restore() {
  [ -z "$STAGE" ] || rm -rf "$STAGE"
  if [ -n "$ASIDE" ]; then
    [ -e "$SIGNED" ] || mv "$ASIDE/signed" "$SIGNED"
    rm -rf "$ASIDE"
  fi
}

new_stage() {
  STAGE=$(mktemp -d "${SIGNED%/*}/.signed-new.XXXXXX")
  chmod 755 "$STAGE"
}

# The zip of ARCH in STAGE written again around its signed exe.
write_zip() {
  local arch=$1 version=$2
  python3 "$ROOT/cmake/release_zip.py" --exe "$STAGE/$(signed_name "$arch")" \
    --leeme "$ROOT/packaging/LEEME.txt" --source "$ROOT" \
    --zip "$STAGE/quibrel-$version-$arch.zip" --sums "$STAGE/.zip-sums"
  rm -f "$STAGE/.zip-sums"
}

# The checksum file of STAGE: per release its zip, signed exe and unsigned exe, CR LF ends.
write_sums() {
  local version=$1 zip arch
  shift
  (
    cd "$STAGE"
    for arch in "$@"; do
      sha256sum "quibrel-$version-$arch.zip" "$(signed_name "$arch")" "$(unsigned_name "$arch")"
    done
  ) | sed 's/$/\r/' >"$STAGE/quibrel-$version-sha256.txt"
}

write_missing_stamp() {
  printf '%s\r\n' \
    "The signatures of this release have no time stamp yet: they stop validating when the" \
    "certificate expires. Do not publish it. On a machine that reaches the certificate" \
    "issuer's time-stamp server, run scripts/sign.sh --add-timestamp URL: it stamps every" \
    "signed exe, writes the zips and the checksums again, and removes this file." \
    >"$STAGE/$MISSING_STAMP"
}

sign() {
  local time version="" zip arch archs=() build
  time=$(commit_time)
  new_stage
  for build in "${BUILDS[@]}"; do
    zip=$(release_zip "$build")
    arch=$(arch_of "$zip")
    [ -z "$version" ] || [ "$version" = "$(version_of "$zip")" ] \
      || fail "$zip is not version $version"
    version=$(version_of "$zip")
    [[ " ${archs[*]} " != *" $arch "* ]] || fail "two $arch releases given"
    archs+=("$arch")
    cp "$build/quibrel.exe" "$STAGE/$(unsigned_name "$arch")"
    # -readpass from a pipe: neither -pass nor a pin-value in the URI, both shown in the
    # process list. setsid: osslsigncode has no terminal, so its PKCS#11 engine can never ask
    # for a PIN itself. A refused PIN ends the run at once: a token locks after a few.
    setsid -w osslsigncode sign "$@" -readpass <(printf '%s' "$SECRET") \
      -h sha256 -n quibrel -time "$time" \
      -in "$STAGE/$(unsigned_name "$arch")" -out "$STAGE/$(signed_name "$arch")" \
      </dev/null >"$STAGE/.log" 2>&1 || { cat "$STAGE/.log" >&2; fail "signing $zip failed"; }
    rm -f "$STAGE/.log"
    write_zip "$arch" "$version"
  done
  write_sums "$version" "${archs[@]}"
  write_missing_stamp
  swap_in
  echo "signed, without a time stamp: ${SIGNED#"$ROOT"/}/ (${archs[*]})"
}

add_timestamp() {
  local url=$1 arch archs=() version
  [ -d "$SIGNED" ] || fail "nothing signed in $SIGNED"
  local sums=("$SIGNED"/quibrel-*-sha256.txt)
  [ -f "${sums[0]}" ] || fail "no checksum file in $SIGNED"
  version=${sums[0]##*/quibrel-}
  version=${version%-sha256.txt}
  # The releases in the order the checksum file names them.
  mapfile -t archs < <(sed -n "s/^[0-9a-f]*  quibrel-$version-\(win[0-9a-z]*\)\.zip\r\$/\1/p" \
    "${sums[0]}")
  [ ${#archs[@]} -gt 0 ] || fail "no release zip named in ${sums[0]}"
  new_stage
  cp -p "$SIGNED"/* "$STAGE"/
  for arch in "${archs[@]}"; do
    setsid -w osslsigncode add -ts "$url" -in "$STAGE/$(signed_name "$arch")" \
      -out "$STAGE/.stamped.exe" </dev/null >"$STAGE/.log" 2>&1 \
      || { cat "$STAGE/.log" >&2; fail "no time stamp from $url for $(signed_name "$arch")"; }
    mv "$STAGE/.stamped.exe" "$STAGE/$(signed_name "$arch")"
    rm -f "$STAGE/.log"
    write_zip "$arch" "$version"
  done
  write_sums "$version" "${archs[@]}"
  rm -f "$STAGE/$MISSING_STAMP"
  swap_in
  echo "time stamp added: ${SIGNED#"$ROOT"/}/ (${archs[*]})"
}

while [ "${1:-}" = --build ]; do
  [ $# -ge 2 ] || usage
  BUILDS+=("$(cd "$2" && pwd)")
  shift 2
done
if [ ${#BUILDS[@]} -eq 0 ]; then
  BUILDS=("$ROOT/build/windows")
  [ ! -d "$ROOT/build/windows32" ] || ! compgen -G "$ROOT/build/windows32/quibrel-*-win*.zip" \
    >/dev/null || BUILDS+=("$ROOT/build/windows32")
fi
SIGNED=${BUILDS[0]}/signed
trap restore EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

case "${1:-}" in
  --add-timestamp)
    [ $# -eq 2 ] || usage
    add_timestamp "$2"
    ;;
  --pkcs11-module | --key | --cert)
    declare -A token=()
    while [ $# -ge 2 ] && [[ $1 == --pkcs11-module || $1 == --key || $1 == --cert ]]; do
      token[$1]=$2
      shift 2
    done
    [ $# -eq 0 ] && [ ${#token[@]} -eq 3 ] || usage
    [ -f "${token[--pkcs11-module]}" ] || fail "no PKCS#11 module ${token[--pkcs11-module]}"
    [ -f "${token[--cert]}" ] || fail "no certificate ${token[--cert]}"
    # A PIN written into the URI would reach osslsigncode's command line: the process list.
    [[ ${token[--key]} != *pin-value=* ]] \
      || fail "the key's URI holds the PIN (pin-value=): give it without; the PIN comes from" \
        "QUIBREL_SIGN_PIN or the terminal"
    read_secret QUIBREL_SIGN_PIN PIN
    sign -pkcs11module "${token[--pkcs11-module]}" -key "${token[--key]}" \
      -certs "${token[--cert]}"
    ;;
  "" | -*) usage ;;
  *)
    [ $# -eq 1 ] || usage
    [ -f "$1" ] || fail "no certificate $1"
    read_secret QUIBREL_SIGN_PASSWORD password
    sign -pkcs12 "$1"
    ;;
esac
