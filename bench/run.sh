#!/usr/bin/env bash
# Benchmarks quibrel against mawk and perl doing the same transform, with cat as the floor
# and dd in 8192-byte blocks as the floor of quibrel's own read and write sizes,
# and reports quibrel's peak resident memory. Benchmarks only: nothing here fails on a time.
#
#   bench/run.sh [--size 1G|64M|BYTES] [--rounds N] [--seed N] [--binary PATH] [--markdown FILE]
#
# Needs root (a private mount namespace with a tmpfs on /mnt puts the input at
# /mnt/c/VALTORIN/Mdb/Mod347.txt, where the Linux build looks for C:\VALTORIN\Mdb\Mod347.txt),
# python3, hyperfine, mawk, perl and /usr/bin/time. Generated inputs are kept in
# $QUIBREL_BENCH_DIR (default /dev/shm/quibrel-bench) and reused.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
size=1G rounds=5 seed=347 binary="$repo/build/native/quibrel" markdown=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --binary) binary="$(realpath "$2")"; shift 2 ;;
    --markdown) markdown="$(realpath "$2")"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
bytes="$(numfmt --from=iec "$size")"
data_dir="${QUIBREL_BENCH_DIR:-/dev/shm/quibrel-bench}"

if [[ -z "${QUIBREL_BENCH_IN_NAMESPACE:-}" ]]; then
  [[ -x "$binary" ]] || { echo "no quibrel binary at $binary (build the native preset)" >&2; exit 1; }
  if [[ ! -x /usr/bin/time ]]; then apt-get install -y -qq time >/dev/null; fi
  for tool in hyperfine mawk perl python3 unshare; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
  done
  # Inputs: the chosen size for the timings, and 1 MiB for the memory comparison.
  mkdir -p "$data_dir"
  for n in "$bytes" 1048576; do
    if [[ ! -e "$data_dir/$n-$seed.done" ]]; then
      echo "generating a $(numfmt --to=iec "$n") export (seed $seed) in $data_dir"
      python3 "$repo/bench/gen.py" "$n" "$seed" "$data_dir/$n-$seed.txt" "$data_dir/$n-$seed.expected"
      touch "$data_dir/$n-$seed.done"
    fi
  done
  export QUIBREL_BENCH_IN_NAMESPACE=1
  exec unshare -m --propagation private "$0" --size "$bytes" --rounds "$rounds" --seed "$seed" \
    --binary "$binary" ${markdown:+--markdown "$markdown"}
fi

# From here on: inside the private mount namespace.
mdb=/mnt/c/VALTORIN/Mdb
in="$mdb/Mod347.txt" out="$mdb/Mod347_ok.txt"
mount -t tmpfs -o mode=0755 quibrel-bench /mnt
mkdir -p "$mdb"
touch "$in"

# Puts the generated export of `n` bytes at the input path without copying it.
use_input() {
  umount "$in" 2>/dev/null || true
  mount --bind "$data_dir/$1-$seed.txt" "$in"
  expected="$data_dir/$1-$seed.expected"
}

tail_text='"000000" sprintf("%195s", "")'
declare -A command=(
  [quibrel]="'$binary' </dev/null >/dev/null"
  [mawk]="mawk 'BEGIN { RS = \"\\r\\n\"; ORS = \"\\r\\n\"; t = $tail_text }
    NR == 1 { print; next } { print substr(\$0, 1, 299) t }' '$in' >'$out'"
  [perl]="perl -ne 'BEGIN { \$/ = \"\\r\\n\"; \$t = \"000000\" . \" \" x 195 } chomp;
    print \$. == 1 ? \"\$_\\r\\n\" : substr(\$_, 0, 299) . \$t . \"\\r\\n\"' '$in' >'$out'"
)
programs=(quibrel mawk perl)

# Every program must write exactly the expected bytes before any of them is timed.
check_outputs() {
  local want got
  want="$(sha256sum <"$expected" | cut -d' ' -f1)"
  for program in "${programs[@]}"; do
    rm -f "$out"
    sh -c "${command[$program]}"
    got="$(sha256sum <"$out" | cut -d' ' -f1)"
    if [[ "$got" != "$want" ]]; then
      echo "$program wrote different bytes (sha256 $got, expected $want)" >&2
      exit 1
    fi
    echo "  $program: output identical (sha256 ${got:0:16}...)"
  done
  rm -f "$out"
}

# One hyperfine invocation; the programs take turns, one run each per round. Beside the floor,
# dd copies the source in 8192-byte blocks: the reads and writes alone, at the size quibrel's
# file channel uses for both, with no line work.
time_programs() {
  local json="$1" source="$2" prepare="$3"
  local args=()
  for ((round = 0; round < rounds; round++)); do
    for program in "${programs[@]}"; do args+=(-n "$program" "${command[$program]}"); done
    args+=(-n floor "cat '$source' >'$out'")
    args+=(-n io8k "dd if='$source' of='$out' bs=8192 status=none")
  done
  if [[ -n "$prepare" ]]; then args=(--prepare "$prepare" "${args[@]}"); fi
  hyperfine --runs 1 --style none --export-json "$json" "${args[@]}"
}

results="$(mktemp -d)"
use_input "$bytes"
echo "input: $(numfmt --to=iec "$(stat -c %s "$in")") at $in; $rounds rounds"
check_outputs

echo "compute-bound: output path is a symbolic link to /dev/null"
ln -s /dev/null "$out"
time_programs "$results/compute.json" "$in" ""
rm -f "$out"

echo "write-bound: output written to a file on tmpfs; the floor is cat writing the expected output"
# Before every run the last output goes, and as much memory as the output needs is filled and
# freed again. On a virtual machine that hands freed memory back to its host, a run otherwise
# pays for getting back whatever the runs before it released, and how much that is depends on
# their order and timing, not on the program measured.
warm="/mnt/quibrel-bench-warm"
level="rm -f '$out'; head -c $(stat -c %s "$expected") /dev/zero >'$warm'; rm -f '$warm'"
time_programs "$results/write.json" "$expected" "$level"
rm -f "$out"

# Peak resident memory of quibrel on a 1 MiB and on the chosen input.
peak_rss() {
  use_input "$1"
  /usr/bin/time -f %M -o "$results/rss" "$binary" </dev/null >/dev/null
  rm -f "$out"
  cat "$results/rss"
}
rss_small="$(peak_rss 1048576)"
rss_large="$(peak_rss "$bytes")"

python3 "$repo/bench/report.py" "$results/compute.json" "$results/write.json" \
  "$rss_small" "$rss_large" "$(numfmt --to=iec-i --suffix=B "$bytes")" "$rounds" ${markdown:+"$markdown"}
rm -rf "$results"
