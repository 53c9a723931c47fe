#!/usr/bin/env bash
# Makes the Debian packages korvex-tools_<version>_<arch>.deb (korvexctl, korvexd, the
# emulator: no Qt) and korvex_<version>_<arch>.deb (the window): installs what building and
# packaging need and is missing, builds into build/ (with Debian's hardening flags, which
# CMake takes from dpkg-buildflags), runs CPack, checks both packages with
# lintian (its errors fail; the rest is printed) and prints their paths, korvex-tools first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build package

bash scripts/build.sh >&2
log=$(cpack --config build/CPackConfig.cmake -B build/package) || { echo "$log" >&2; exit 1; }
debs=()
for name in korvex-tools korvex; do
    deb=$(echo "$log" | sed -n "s|^CPack: - package: \(.*/${name}_[^/]*\.deb\) generated\.$|\1|p")
    [ -n "$deb" ] || { echo "$log" >&2; echo "package: CPack made no $name package" >&2; exit 1; }
    debs+=("$deb")
done

lintian --fail-on error "${debs[@]}" >&2 ||
    { echo "package: lintian finds errors in the packages" >&2; exit 1; }
printf '%s\n' "${debs[@]}"
