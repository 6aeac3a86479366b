#!/bin/bash
# Builds the release twice, from two copies of this source in two different folders, with the
# plain preset commands, and compares the bytes of the Linux quibrel, both quibrel.exe (64-bit
# and 32-bit), both zips and their checksum file. Only the targets of the release are built.
# Also checks that the 32-bit exe of the release is the one the windows32 preset builds and
# tests. Exits non-zero on any difference.
#
# In a git checkout each copy is a clone at the same commit with the working tree's files laid
# over it, so the copies hold what is checked out here, uncommitted changes included, and the
# zip takes its time from the commit as a user's clone would.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WORK=$ROOT/build/reproducible

# copy_source DEST: this source, without its build trees, at DEST.
copy_source() {
  local dest=$1
  if git -C "$ROOT" rev-parse --verify -q HEAD >/dev/null 2>&1; then
    git clone -q --no-checkout "$ROOT" "$dest" &&
      git -C "$dest" checkout -q --detach "$(git -C "$ROOT" rev-parse HEAD)" &&
      git -C "$ROOT" ls-files -z --cached --others --exclude-standard |
      tar -C "$ROOT" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$dest" -xf -
  else
    mkdir -p "$dest" && tar -C "$ROOT" --exclude=./build -cf - . | tar -C "$dest" -xf -
  fi
}

# build_release SOURCE: the Linux binary, the 32-bit exe and the Windows release of the copy
# at SOURCE.
build_release() {
  local source=$1 preset
  for preset in native windows windows32; do
    cmake -S "$source" --preset "$preset" -DQUIBREL_TESTS=OFF >/dev/null || return 1
  done
  (cd "$source" && cmake --build --preset native -j2 --target quibrel >/dev/null &&
    cmake --build --preset windows32 -j2 --target quibrel >/dev/null &&
    cmake --build --preset windows -j2 --target release_zip >/dev/null)
}

rm -rf "$WORK"
first=$WORK/one/quibrel
second=$WORK/another-folder/src
for source in "$first" "$second"; do
  echo "building the release in ${source#"$ROOT"/}"
  copy_source "$source" || { echo "cannot copy the source to $source"; exit 1; }
  build_release "$source" || { echo "the release build in $source failed"; exit 1; }
done

status=0
zips=$(cd "$first/build/windows" && ls quibrel-*-win64.zip quibrel-*-win32.zip)
version_sums=$(cd "$first/build/windows" && ls quibrel-*-sha256.txt)
for file in native/quibrel windows/quibrel.exe windows32/quibrel.exe $(printf 'windows/%s ' $zips) \
  "windows/$version_sums"; do
  if cmp -s "$first/build/$file" "$second/build/$file"; then
    echo "identical: $file $(sha256sum <"$first/build/$file" | cut -d' ' -f1)"
  else
    echo "DIFFERENT: $file"
    status=1
  fi
done
# The release's 32-bit exe, built inside the 64-bit build, is the exe the windows32 preset tests.
if cmp -s "$first/build/windows/win32/quibrel.exe" "$first/build/windows32/quibrel.exe"; then
  echo "identical: the release's 32-bit quibrel.exe and the windows32 preset's"
else
  echo "DIFFERENT: the release's 32-bit quibrel.exe (windows/win32) and the windows32 preset's"
  status=1
fi
if [ $status -eq 0 ]; then
  rm -rf "$WORK"
else
  echo "both builds are kept in ${WORK#"$ROOT"/} for comparison"
fi
exit $status
