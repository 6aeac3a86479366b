#!/bin/bash
# Builds and tests every preset of quibrel (native, asan, windows under Wine), then the extra
# suites. Exits non-zero when anything fails; leaves no Wine server or tmux session running.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WINESERVER=/usr/lib/wine/wineserver

bash scripts/setup.sh || exit 1

failed=()

# Runs one named step; a failure is recorded and the remaining steps still run.
step() {
  local name=$1
  shift
  echo "==== $name"
  if ! "$@"; then
    failed+=("$name")
    return 1
  fi
}

# Stops the Wine server of every prefix under build/ and every tmux server tests opened.
leave_nothing_running() {
  local prefix socket
  for prefix in "$ROOT"/build/*/wineprefix "$ROOT"/build/*/*-prefix; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix "$WINESERVER" -k 2>/dev/null
  done
  for socket in "${TMUX_TMPDIR:-/tmp}"/tmux-"$(id -u)"/quibrel*; do
    [ -S "$socket" ] && tmux -S "$socket" kill-server 2>/dev/null
  done
  tmux list-sessions -F '#{session_name}' 2>/dev/null | grep '^quibrel' |
    while read -r session; do tmux kill-session -t "$session"; done
  return 0
}
trap leave_nothing_running EXIT

for preset in native asan windows; do
  step "configure $preset" cmake --preset "$preset" &&
    step "build $preset" cmake --build --preset "$preset" -j2 &&
    step "test $preset" ctest --preset "$preset" -j2
done

# Extra suites: one `step "<name>" <command...>` line each.
step "reproducible release (two folders, same bytes)" bash scripts/reproducible.sh
step "fuzz (60 s per target)" bash fuzz/run.sh 60

leave_nothing_running
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All builds and tests passed."
