#!/usr/bin/env bash
# Installs what KORVEX needs to build, run and test on Debian 12 or later (as root, or with
# sudo); clang and its runtime libraries build the fuzz targets with libFuzzer, and the Debian
# tools make and check the package; wrk and nginx are the service benchmark's load and baseline.
# Does nothing when everything is there already.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    libgtest-dev libgmock-dev libjsoncpp-dev
    libboost-dev libboost-program-options-dev libsystemd-dev
    edid-decode python3-serial
    clang-14 libclang-rt-14-dev
    dpkg-dev file desktop-file-utils groff-base libqt6svg6 bash-completion
    fonts-arphic-uming fonts-wqy-zenhei
    xvfb xauth
    ser2net
    wrk nginx-light
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root to install: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
