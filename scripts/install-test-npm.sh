#!/usr/bin/env bash
# Installs the npm packages that only tests use, at the versions of a test folder's
# package-lock.json, into BUILD_DIR/SET-npm (default build/, SET page): page, axe-core for the
# page's tests; service, the OpenAPI validator for the API's description. Nothing is installed
# for the program itself. Does nothing when they are there already.
#   scripts/install-test-npm.sh [BUILD_DIR] [page|service]
set -euo pipefail
command -v npm >/dev/null || { echo "install-test-npm: npm (with node) is needed" >&2; exit 1; }
root="$(cd "$(dirname "$0")/.." && pwd)"
set="${2:-page}"
case $set in
    page | service) ;;
    *) echo "install-test-npm: no test set '$set' (page, service)" >&2; exit 2 ;;
esac
target="${1:-$root/build}/$set-npm"
mkdir -p "$target"
if cmp -s "$root/tests/$set/package-lock.json" "$target/package-lock.json" &&
    [ -f "$target/node_modules/.package-lock.json" ]; then
    exit 0
fi
cp "$root/tests/$set/package.json" "$root/tests/$set/package-lock.json" "$target/"
cd "$target"
timeout 300 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
