#!/usr/bin/env bash
# Runs the soak tests against the switch emulator: a flood of noise with valid reports mixed in,
# unplugging the switch while connected, closing the window while bytes stream in, and a second
# instance on the same port. CTest runs the short version of each; --long runs them at full
# length (10 MiB flood, 100 unplugs, 50 closes). Prints the figures of each test on a line of
# its own and fails if any test fails.
#
#   scripts/soak.sh [--long]
#   SOAK_BUILD_DIR=/tmp/build scripts/soak.sh --long
set -euo pipefail
cd "$(dirname "$0")/.."

long=0
case "${1:-}" in
    '') ;;
    --long) long=1 ;;
    *) echo "usage: scripts/soak.sh [--long]" >&2; exit 2 ;;
esac
build="${SOAK_BUILD_DIR:-build}"

bash scripts/install-deps.sh
[ -f "$build/CMakeCache.txt" ] || cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target soak_tests >/dev/null

export QT_QPA_PLATFORM=offscreen KORVEX_SOAK_LONG="$long"
log="$build/soak.log"
status=0
# Every wait inside has its own time-out; this one only keeps a broken machine from hanging.
timeout 1800 "$build/soak_tests" --gtest_brief=1 >"$log" 2>&1 || status=$?
grep -E '^soak |FAILED|Failure|PASSED' "$log" || true
if [ "$status" -ne 0 ]; then
    echo "soak: FAILED (exit $status); log: $log" >&2
    exit "$status"
fi
