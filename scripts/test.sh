#!/bin/bash
# Builds and tests every preset of quibrel (native, asan, and windows and windows32 under
# Wine), then the extra suites. Exits non-zero when anything fails; names every test that did
# not run (under CI, with the variable CI set, one that did not run is a failure); leaves no
# Wine server or tmux server of this run running.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WINESERVER=/usr/lib/wine/wineserver

bash scripts/setup.sh || exit 1

# This run's own scratch folder, and the start of the socket name of every tmux server a test of
# this run opens (tests/support/run_scope.py): the clean-up stops those servers and nothing of
# another run, another checkout or the user.
RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quibrel-test.XXXXXX") || exit 1
export QUIBREL_TMUX_PREFIX="quibrel-$$-${RUN_DIR##*.}"

failed=()
skipped=()
not_on_this_machine=()
skip_reasons=()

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

# Runs the tests of one preset and notes every test that ctest did not run (a suite that
# cannot do its real check here reports itself skipped outside CI), so the summary names it.
run_tests() {
  local preset=$1 log="$RUN_DIR/ctest-$1.log" status name
  shift
  ctest --preset "$preset" -j2 "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  while read -r name; do
    skipped+=("$preset: $name")
  done < <(awk '/^The following tests did not run:/ { listing = 1; next }
                listing && /^[ \t]*[0-9]+ - / { sub(/^[ \t]*[0-9]+ - /, ""); print; next }
                { listing = 0 }' "$log")
  # The reasons the suites gave (tests/support/cannot_run.py), from ctest's full log.
  while read -r reason; do
    skip_reasons+=("$preset: $reason")
  done < <(grep -ho '[^ ]*: SKIPPED: cannot run its real check here: .*' \
    "build/$preset/Testing/Temporary/LastTest.log" 2>/dev/null)
  return "$status"
}

# Stops the Wine server of every prefix under build/ and the tmux servers of this run's tests.
leave_nothing_running() {
  local prefix socket
  for prefix in "$ROOT"/build/*/wineprefix "$ROOT"/build/*/*-prefix; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix "$WINESERVER" -k 2>/dev/null
  done
  for socket in "${TMUX_TMPDIR:-/tmp}"/tmux-"$(id -u)"/"$QUIBREL_TMUX_PREFIX"-*; do
    [ -S "$socket" ] && tmux -S "$socket" kill-server 2>/dev/null
    rm -f "$socket"
  done
  return 0
}
trap 'leave_nothing_running; rm -rf "$RUN_DIR"' EXIT

# True when this machine runs 32-bit x86 programs, as Wine's 32-bit loader is: a kernel built
# or started without that support refuses them, and no 32-bit Windows program can start.
runs_32bit_programs() {
  /usr/lib/wine/wine --version >/dev/null 2>&1
}

# The 32-bit build on a machine that runs no 32-bit program: only its tests that start no
# Windows program run (the build's resources, imports and start-up code); each of the others is
# named as not run on this machine. This is the one case where a test may not run under CI: no
# package or setting brings back what the kernel refuses, and the closing line says so.
test_windows32_without_its_programs() {
  local name
  while read -r name; do
    not_on_this_machine+=("windows32: $name")
  done < <(ctest --preset windows32 -N -LE runs_no_windows_program |
    sed -n 's/^ *Test *#[0-9]*: //p')
  run_tests windows32 -L runs_no_windows_program
}

for preset in native asan windows windows32; do
  step "configure $preset" cmake --preset "$preset" &&
    step "build $preset" cmake --build --preset "$preset" -j2 || continue
  if [ "$preset" = windows32 ] && ! runs_32bit_programs; then
    step "test windows32 (no Windows program started)" test_windows32_without_its_programs
    continue
  fi
  step "test $preset" run_tests "$preset"
done

# Extra suites: one `step "<name>" <command...>` line each.
step "reproducible release (two folders, same bytes)" bash scripts/reproducible.sh
step "fuzz (60 s per target)" bash fuzz/run.sh 60

leave_nothing_running
# A skipped test is not a passed one: every one is named. Under CI nothing may skip.
if [ ${#skipped[@]} -ne 0 ]; then
  echo "SKIPPED, not run (${#skipped[@]}):"
  printf '  %s\n' "${skipped[@]}"
  [ ${#skip_reasons[@]} -eq 0 ] || printf '  %s\n' "${skip_reasons[@]}"
  if [ -n "${CI:-}" ] && [ "${CI,,}" != false ] && [ "$CI" != 0 ]; then
    failed+=("tests skipped under CI")
  fi
fi
if [ ${#not_on_this_machine[@]} -ne 0 ]; then
  echo "NOT RUN ON THIS MACHINE, whose kernel runs no 32-bit x86 program" \
    "(${#not_on_this_machine[@]}; they run on one that does):"
  printf '  %s\n' "${not_on_this_machine[@]}"
fi
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
if [ ${#skipped[@]} -ne 0 ]; then
  echo "All builds passed; the tests that ran passed, and ${#skipped[@]} did not run (above)."
  exit 0
fi
if [ ${#not_on_this_machine[@]} -ne 0 ]; then
  echo "All builds passed; every test passed but the ${#not_on_this_machine[@]} that this" \
    "machine cannot run (above)."
  exit 0
fi
echo "All builds and tests passed."
