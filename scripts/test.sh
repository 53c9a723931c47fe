#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the default build's suite (unit,
# widget, end-to-end and the short soak tests; widget tests run offscreen), clang-tidy on the
# project's own sources of that build (scripts/tidy.py; a warning fails it), the same suite
# under AddressSanitizer + UndefinedBehaviorSanitizer and, where tests run threads, under
# ThreadSanitizer, and the fuzz targets for KORVEX_FUZZ_SECONDS each (default 30). The last
# lines name what failed and count the suites' tests, the clang-tidy stage as one, and the fuzz
# targets: "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds="${KORVEX_FUZZ_SECONDS:-30}"
jobs="$(nproc)"
passed=0
failed=0
failures=""

stage() {
    echo
    echo "==== $* ($((SECONDS / 60)) min $((SECONDS % 60)) s) ===="
}

# Runs ctest with the given arguments and adds its counts to the totals.
run_suite() {
    local log
    log="$(mktemp)"
    local status=0
    ctest "$@" --output-on-failure -j"$jobs" 2>&1 | tee "$log" || status=$?
    local summary total bad
    summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" || true)"
    # ctest's list of what failed, under the name of the suite, for the end of the output.
    failures+="$(sed -n '/^The following tests FAILED:/,$s/^\s*[0-9]* - /  ctest '"$*"' | /p' "$log")"$'\n'
    rm -f "$log"
    if [ -z "$summary" ]; then
        echo "test: ctest $* gave no summary" >&2
        failures+="  ctest $* | no summary"$'\n'
        failed=$((failed + 1))
        return
    fi
    total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")"
    bad="$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")"
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    [ "$status" -eq 0 ] || [ "$bad" -ne 0 ] || failed=$((failed + 1))
}

stage "dependencies"
bash scripts/install-deps.sh

stage "build: default (build/)"
bash scripts/build.sh
stage "test: default"
export QT_QPA_PLATFORM=offscreen
run_suite --test-dir build

stage "clang-tidy (build/compile_commands.json)"
if python3 scripts/tidy.py build "$jobs"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    failures+="  clang-tidy | scripts/tidy.py build"$'\n'
fi

for preset in asan tsan; do
    stage "build: $preset (build-$preset/)"
    [ -f "build-$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$jobs"
    stage "test: $preset"
    run_suite --preset "$preset"
done

stage "fuzz: ${fuzz_seconds} s per target (build-fuzz/)"
fuzz_log="$(mktemp)"
fuzz_status=0
bash scripts/fuzz.sh "$fuzz_seconds" 2>&1 | tee "$fuzz_log" || fuzz_status=$?
fuzz_targets="$(grep -c '^fuzz .*: [0-9]* inputs' "$fuzz_log" || true)"
fuzz_faulty="$(grep -c '^fuzz .*: FAILED' "$fuzz_log" || true)"
failures+="$(grep '^fuzz .*: FAILED' "$fuzz_log" | sed 's/^/  /' || true)"
rm -f "$fuzz_log"
passed=$((passed + fuzz_targets - fuzz_faulty))
failed=$((failed + fuzz_faulty))
[ "$fuzz_status" -eq 0 ] || [ "$fuzz_faulty" -ne 0 ] || failed=$((failed + 1))

echo
if [ "$failed" -ne 0 ]; then
    echo "Failed:"
    printf '%s\n' "$failures" | sed '/^$/d'
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
