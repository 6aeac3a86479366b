#!/usr/bin/env bash
# Benchmarks lines of any length: quibrel on an export whose first line is SIZE bytes long, on
# one with a later line of SIZE bytes, and on SIZE bytes of ordinary records (bench/gen.py),
# each checked byte for byte first (by SHA-256), then timed in alternating rounds with its peak
# resident memory. Benchmarks only: nothing here fails on a time or a size.
#
#   bench/long_lines.sh [--size 1G|64M|BYTES] [--rounds N] [--seed N] [--binary PATH]
#
# Needs root (a private mount namespace with a tmpfs on /mnt, as bench/run.sh), python3 and
# /usr/bin/time. Generated inputs are kept in $QUIBREL_BENCH_DIR (default
# /dev/shm/quibrel-bench) and reused; each run writes its output to a file on the tmpfs.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
size=1G rounds=5 seed=347 binary="$repo/build/native/quibrel"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --binary) binary="$(realpath "$2")"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
bytes="$(numfmt --from=iec "$size")"
data_dir="${QUIBREL_BENCH_DIR:-/dev/shm/quibrel-bench}"
kinds=(ordinary first later)

if [[ -z "${QUIBREL_LONG_LINES_IN_NAMESPACE:-}" ]]; then
  [[ -x "$binary" ]] || { echo "no quibrel binary at $binary (build the native preset)" >&2; exit 1; }
  if [[ ! -x /usr/bin/time ]]; then apt-get install -y -qq time >/dev/null; fi
  mkdir -p "$data_dir"
  if [[ ! -e "$data_dir/$bytes-$seed.done" ]]; then
    echo "generating $(numfmt --to=iec "$bytes") of ordinary records (seed $seed) in $data_dir"
    python3 "$repo/bench/gen.py" "$bytes" "$seed" "$data_dir/$bytes-$seed.txt" \
      "$data_dir/$bytes-$seed.expected"
    touch "$data_dir/$bytes-$seed.done"
  fi
  for kind in first later; do
    if [[ ! -e "$data_dir/$kind-$bytes-$seed.sha256" ]]; then
      echo "generating a $(numfmt --to=iec "$bytes") $kind line (seed $seed) in $data_dir"
      python3 "$repo/bench/gen_long.py" "$kind" "$bytes" "$seed" "$data_dir/$kind-$bytes-$seed.txt" \
        "$data_dir/$kind-$bytes-$seed.sha256.new"
      mv "$data_dir/$kind-$bytes-$seed.sha256.new" "$data_dir/$kind-$bytes-$seed.sha256"
    fi
  done
  export QUIBREL_LONG_LINES_IN_NAMESPACE=1
  exec unshare -m --propagation private "$0" --size "$bytes" --rounds "$rounds" --seed "$seed" \
    --binary "$binary"
fi

# From here on: inside the private mount namespace.
mdb=/mnt/c/VALTORIN/Mdb
in="$mdb/Mod347.txt" out="$mdb/Mod347_ok.txt"
mount -t tmpfs -o mode=0755 quibrel-long-lines /mnt
mkdir -p "$mdb"
touch "$in"

input_of() {
  if [[ "$1" == ordinary ]]; then echo "$data_dir/$bytes-$seed.txt"; else echo "$data_dir/$1-$bytes-$seed.txt"; fi
}
expected_sha() {
  if [[ "$1" == ordinary ]]; then
    sha256sum <"$data_dir/$bytes-$seed.expected" | cut -d' ' -f1
  else
    cat "$data_dir/$1-$bytes-$seed.sha256"
  fi
}
use_input() {
  umount "$in" 2>/dev/null || true
  mount --bind "$(input_of "$1")" "$in"
}

# Every input must give exactly the expected bytes before anything is timed.
for kind in "${kinds[@]}"; do
  use_input "$kind"
  rm -f "$out"
  "$binary" </dev/null >/dev/null
  got="$(sha256sum <"$out" | cut -d' ' -f1)"
  if [[ "$got" != "$(expected_sha "$kind")" ]]; then
    echo "$kind: output differs from the expected bytes (sha256 $got)" >&2
    exit 1
  fi
  echo "  $kind: output identical (sha256 ${got:0:16}...)"
done
rm -f "$out"

# Rounds: each input once per round, in turn. /usr/bin/time gives wall-clock seconds, user and
# system seconds, and the peak resident set in KiB.
results="$(mktemp)"
for ((round = 0; round < rounds; round++)); do
  for kind in "${kinds[@]}"; do
    use_input "$kind"
    rm -f "$out"
    /usr/bin/time -f "$kind %e %U %S %M" -a -o "$results" "$binary" </dev/null >/dev/null
  done
done
rm -f "$out"

python3 - "$results" "$(numfmt --to=iec-i --suffix=B "$bytes")" "$rounds" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    kind, wall, user, system, rss = line.split()
    rows.setdefault(kind, []).append((float(wall), float(user) + float(system), int(rss)))
size, rounds = sys.argv[2], sys.argv[3]
base_wall = statistics.median(w for w, _, _ in rows["ordinary"])
base_cpu = statistics.median(c for _, c, _ in rows["ordinary"])
names = {"ordinary": f"{size} of ordinary records", "first": f"first line of {size}",
         "later": f"later line of {size}"}
print(f"\n{rounds} alternating rounds; output to a file on tmpfs.\n")
print("| input | wall-clock, median (s) | CPU, median (s) | vs ordinary (wall / CPU) "
      "| peak RSS, highest (KiB) |")
print("|---|---|---|---|---|")
for kind in ("ordinary", "first", "later"):
    wall = statistics.median(w for w, _, _ in rows[kind])
    cpu = statistics.median(c for _, c, _ in rows[kind])
    rss = max(r for _, _, r in rows[kind])
    print(f"| {names[kind]} | {wall:.3f} | {cpu:.3f} | {wall / base_wall:.2f}x / "
          f"{cpu / base_cpu:.2f}x | {rss} |")
print("\nTargets: each long line within 1.5x the time of the ordinary records; peak RSS at most "
      "8 MiB (8192 KiB).")
PY
rm -f "$results"
