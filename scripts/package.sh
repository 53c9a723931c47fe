#!/usr/bin/env bash
# Makes the Debian package korvex_<version>_<arch>.deb: installs what building and packaging
# need and is missing, builds into build/, runs CPack and prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build package

bash scripts/build.sh >&2
log=$(cpack --config build/CPackConfig.cmake -B build/package) || { echo "$log" >&2; exit 1; }
deb=$(echo "$log" | sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p')
[ -n "$deb" ] || { echo "$log" >&2; echo "package: CPack named no .deb" >&2; exit 1; }
echo "$deb"
