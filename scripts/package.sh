#!/usr/bin/env bash
# Makes the Debian package korvex_<version>_<arch>.deb: installs what is missing, builds into
# build/, runs CPack and prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# CPack finds the packages of the Qt libraries with dpkg-shlibdeps (dpkg-dev), run on the files
# that `file` recognises as programs.
packages=(dpkg-dev file)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "package: run as root to install: ${missing[*]}" >&2; exit 1; }
        sudo="sudo"
    fi
    echo "package: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

bash scripts/build.sh >&2
log=$(cpack --config build/CPackConfig.cmake -B build/package) || { echo "$log" >&2; exit 1; }
deb=$(echo "$log" | sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p')
[ -n "$deb" ] || { echo "$log" >&2; echo "package: CPack named no .deb" >&2; exit 1; }
echo "$deb"
