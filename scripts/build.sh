#!/usr/bin/env bash
# Configures (once) and builds KORVEX into build/ with the default preset.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build build -j"$(nproc)"
