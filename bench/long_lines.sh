#!/usr/bin/env bash
# Checks that lines of tens of megabytes go through whole: a 40 MiB first line comes out
# unchanged and a 24 MiB later line as its first 299 bytes and the record tail. Runs the Linux
# build in a private mount namespace (root needed) and exits non-zero on any wrong byte.
# Also prints the peak resident memory, which grows with the longest line.
#
#   bench/long_lines.sh [PATH TO quibrel]
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath "${1:-$repo/build/native/quibrel}")"
[[ -x "$binary" ]] || { echo "no quibrel binary at $binary" >&2; exit 1; }

if [[ -z "${QUIBREL_LONG_LINES_IN_NAMESPACE:-}" ]]; then
  export QUIBREL_LONG_LINES_IN_NAMESPACE=1
  exec unshare -m --propagation private "$0" "$binary"
fi

mdb=/mnt/c/VALTORIN/Mdb
mount -t tmpfs -o mode=0755 quibrel-long-lines /mnt
mkdir -p "$mdb"

# Seeded bytes of every value but LF, CR and Ctrl-Z, so a misplaced or lost piece shows.
python3 - "$mdb/Mod347.txt" "$mdb/expected.txt" <<'PY'
import random, sys
rng = random.Random(347)
data = bytes(b for b in range(256) if b not in (10, 13, 26))
first = rng.randbytes(40 << 20).translate(bytes(data[i % len(data)] for i in range(256)))
later = rng.randbytes(24 << 20).translate(bytes(data[(i * 7) % len(data)] for i in range(256)))
tail = b"000000" + b" " * 195
open(sys.argv[1], "wb").write(first + b"\r\n" + later + b"\r\nshort\r\n")
open(sys.argv[2], "wb").write(first + b"\r\n" + later[:299] + tail + b"\r\nshort" + tail + b"\r\n")
PY

rss="$(mktemp)"
/usr/bin/time -f %M -o "$rss" "$binary" </dev/null >/dev/null
if cmp -s "$mdb/expected.txt" "$mdb/Mod347_ok.txt"; then
  echo "long lines: output correct (40 MiB first line, 24 MiB later line); peak RSS $(cat "$rss") KiB"
  rm -f "$rss"
else
  echo "long lines: output differs from the expected bytes" >&2
  cmp "$mdb/expected.txt" "$mdb/Mod347_ok.txt" | head -1 >&2 || true
  rm -f "$rss"
  exit 1
fi
