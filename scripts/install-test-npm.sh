#!/usr/bin/env bash
# Installs the npm packages that only the page's tests use (axe-core), at the versions of
# tests/page/package-lock.json, into BUILD_DIR/page-npm (default build/). Nothing is installed
# for the program itself. Does nothing when they are there already.
set -euo pipefail
command -v npm >/dev/null || { echo "install-test-npm: npm (with node) is needed" >&2; exit 1; }
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:-$root/build}/page-npm"
mkdir -p "$target"
if cmp -s "$root/tests/page/package-lock.json" "$target/package-lock.json" &&
    [ -f "$target/node_modules/axe-core/axe.min.js" ]; then
    exit 0
fi
cp "$root/tests/page/package.json" "$root/tests/page/package-lock.json" "$target/"
cd "$target"
timeout 300 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
