#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ with clang's libFuzzer (ASan + UBSan) and runs each for
# SECONDS (default 60), starting from the seed corpus in tests/fuzz/corpus/<target>/. Prints
# per target the inputs tried and the coverage reached; fails if any target finds a crash, a
# hang or a leak, which it leaves in build-fuzz/artifacts/ (the next run tries those first).
#
#   scripts/fuzz.sh [SECONDS]
#   FUZZ_BUILD_DIR=/tmp/fuzz scripts/fuzz.sh 600
#
# Inputs a target finds are kept in build-fuzz/corpus/<target>/ and used again by the next run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
case "$seconds" in
    '' | *[!0-9]* | 0) echo "fuzz: SECONDS must be a positive whole number" >&2; exit 2 ;;
esac
build="${FUZZ_BUILD_DIR:-build-fuzz}"

bash scripts/install-deps.sh
[ -f "$build/CMakeCache.txt" ] ||
    cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

# target, seed folder, the longest input worth trying
targets=(
    "reply_fuzzer reply 2048"
    "edid_writer_fuzzer edid_writer 512"
    "session_fuzzer session 4096"
    "display_edid_fuzzer display_edid 2048"
)

failed=0
for entry in "${targets[@]}"; do
    read -r target seeds maxlen <<<"$entry"
    corpus="$build/corpus/$target"
    artifacts="$build/artifacts/$target"
    log="$build/$target.log"
    mkdir -p "$corpus" "$artifacts"
    cp -n tests/fuzz/corpus/"$seeds"/* "$corpus"/
    # What failed last time must pass now before it makes room for new finds.
    if [ -n "$(ls -A "$artifacts")" ] && "$build/$target" "$artifacts"/* >"$log" 2>&1; then
        rm -f "$artifacts"/*
    fi
    status=0
    "$build/$target" "$corpus" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1 || status=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*' "$log" | tail -n 1 || true)
    found=$(find "$artifacts" -type f | wc -l)
    echo "fuzz $target: ${executions:-0} inputs in $seconds s," \
        "${coverage:-no coverage line}, $found faults"
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        failed=1
        echo "fuzz $target: FAILED (exit $status); log: $log, inputs: $artifacts/" >&2
        grep -E 'ERROR|SUMMARY|check failed|runtime error' "$log" | head -n 20 >&2 || true
    fi
done
exit "$failed"
