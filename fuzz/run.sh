#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) with the
# `fuzz` preset and runs each for a bounded time, starting from the committed seed corpus.
# Exits non-zero when a target crashes or finds an input that breaks a model check; the input
# is left in build/fuzz/artifacts/.
#
#   fuzz/run.sh [seconds per target]      (default 60; FUZZ_SECONDS works too)
set -euo pipefail

cd "$(dirname "$0")/.."
seconds="${1:-${FUZZ_SECONDS:-60}}"
targets=(fuzz_line_reader fuzz_fixup_run)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 --target "${targets[@]}"

artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
status=0
for target in "${targets[@]}"; do
  corpus_name="${target#fuzz_}"
  # New inputs go to a scratch corpus so the committed seeds stay as they are.
  scratch="build/fuzz/corpus/$corpus_name"
  mkdir -p "$scratch"
  echo "== $target: ${seconds}s"
  if ! "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=20000 -timeout=30 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
      "$scratch" "fuzz/corpus/$corpus_name"; then
    echo "== $target FAILED: see $artifacts" >&2
    status=1
  fi
done
exit "$status"
