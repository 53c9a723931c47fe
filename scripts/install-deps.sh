#!/usr/bin/env bash
# Installs what KORVEX needs on Debian 12 or later (as root, or with sudo), by group; without
# arguments every group, else the groups named (scripts/package.sh: "build package"). Does
# nothing when everything is there already.
#   build    compilers, Qt 6 and the libraries (the time zones' rules through date/tz over the
#            system's tzdata among them), and the test framework the build tree compiles
#   package  the Debian tools that make the packages and lintian, which checks them
#   test     what the tests run beside the programs: clang and its runtime libraries build the
#            fuzz targets with libFuzzer, clang-tidy checks the sources, desktop-file-utils,
#            groff and bash-completion check the packages' files, systemd's systemd-analyze checks korvexd's unit
#            offline, Chromium with its driver and Selenium test the page (axe-core, for the
#            page's tests only, comes from npm: scripts/install-test-npm.sh, as does the
#            OpenAPI validator), mosquitto, ser2net and Prometheus (with promtool) are real
#            peers, nftables and iproute2 build the campus of network namespaces that one
#            building is cut off from, wrk and nginx are the service benchmark's load and
#            baseline, testssl.sh checks korvexd's HTTPS, libnss3-tools' certutil lets the
#            page's Chromium trust a local certificate authority, and python3-cryptography
#            signs the MQTT test's client certificate
set -euo pipefail

build=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libgtest-dev libgmock-dev libjsoncpp-dev
    libboost-dev libboost-program-options-dev libsystemd-dev libmosquitto-dev libssl-dev
    libhowardhinnant-date-dev tzdata
)
package=(dpkg-dev file gzip lintian)
test=(
    qt6-qpa-plugins
    mosquitto mosquitto-clients
    edid-decode python3-serial
    clang-14 libclang-rt-14-dev clang-tidy-14
    desktop-file-utils groff-base libqt6svg6 bash-completion
    systemd man-db
    fonts-arphic-uming fonts-wqy-zenhei
    xvfb xauth
    ser2net
    faketime
    nftables iproute2
    chromium chromium-driver python3-selenium python3-cryptography
    wrk nginx-light
    prometheus
    testssl.sh libnss3-tools curl
)
# The page's tests fetch axe-core with npm; a machine that has node and npm of its own keeps
# them, since Debian's would clash with them.
command -v npm >/dev/null || test+=(npm)

[ $# -gt 0 ] || set -- build package test
packages=()
for group; do
    case $group in
        build) packages+=("${build[@]}") ;;
        package) packages+=("${package[@]}") ;;
        test) packages+=("${test[@]}") ;;
        *) echo "install-deps: no group '$group' (build, package, test)" >&2; exit 2 ;;
    esac
done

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
