#!/bin/bash
# Builds the release twice, from two copies of this source in two different folders, with the
# plain preset commands, and compares the bytes of the Linux quibrel and, for each Windows build
# (64-bit and 32-bit), quibrel.exe, the zip and its checksum file. Only the targets of the
# release are built. Exits non-zero on any difference.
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

# build_release SOURCE: the Linux binary and the Windows release of the copy at SOURCE.
build_release() {
  local source=$1 preset
  for preset in native windows windows32; do
    cmake -S "$source" --preset "$preset" -DQUIBREL_TESTS=OFF >/dev/null || return 1
  done
  (cd "$source" && cmake --build --preset native -j2 --target quibrel >/dev/null &&
    cmake --build --preset windows -j2 --target release_zip >/dev/null &&
    cmake --build --preset windows32 -j2 --target release_zip >/dev/null)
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
files=(native/quibrel)
for build in windows windows32; do
  files+=("$build/quibrel.exe")
  files+=($(cd "$first/build" && ls "$build"/quibrel-*-win??.zip "$build"/quibrel-*-sha256.txt))
done
for file in "${files[@]}"; do
  if cmp -s "$first/build/$file" "$second/build/$file"; then
    echo "identical: $file $(sha256sum <"$first/build/$file" | cut -d' ' -f1)"
  else
    echo "DIFFERENT: $file"
    status=1
  fi
done
if [ $status -eq 0 ]; then
  rm -rf "$WORK"
else
  echo "both builds are kept in ${WORK#"$ROOT"/} for comparison"
fi
exit $status
