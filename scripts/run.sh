#!/usr/bin/env bash
# Installs what is missing, builds, and starts KORVEX. Unless KORVEX_COM1 names a device, the
# switch emulator is started and attached as COM1.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -z "${KORVEX_COM1:-}" ]; then
    link="${XDG_RUNTIME_DIR:-/tmp}/korvex-sim-$$"
    ./build/korvex-switch-sim --link "$link" --log "$link.log" &
    sim_pid=$!
    for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
    export KORVEX_COM1="$link"
    echo "run: emulated switch on COM1 ($link); its command log: $link.log" >&2
fi
./build/korvex "$@"
