#!/usr/bin/env bash
# Checks korvexd's systemd unit and example config file offline, as far as that goes without
# systemd running: systemd-analyze verify, the sandbox's exposure (2.0 at most), the settings
# that korvexd needs to work at all, and that the unit's command line and the example's keys
# are what the built korvexd takes.
# Usage: check-unit.sh PACKAGING_DIR KORVEXD SCRATCH_DIR
set -euo pipefail

packaging=$1
korvexd=$2
scratch=$3
unit="$packaging/korvexd@.service"
example="$packaging/korvexd.conf.example"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
require() {
    command -v "$1" >/dev/null || {
        echo "FAIL: $1 is missing: install $2 (scripts/install-deps.sh does)" >&2
        exit 1
    }
}
require systemd-analyze systemd
# systemd-analyze verify opens the unit's man: pages with it.
require man man-db

rm -rf "$scratch"
mkdir -p "$scratch"

# ---- Settings korvexd cannot do without --------------------------------------------------
# Each: an extended regular expression for a line of the unit, " :: " and why.
required=(
    '^Type=notify$ :: korvexd says READY=1 once it listens'
    '^WatchdogSec=[1-9] :: korvexd pets the watchdog only when systemd gives it a period'
    '^ExecStart=/usr/bin/korvexd --config /etc/korvex/%i\.conf --name %i$ :: a config and name each'
    '^ExecReload=/bin/kill -HUP \$MAINPID$ :: systemctl reload makes korvexd read its token file again'
    '^DynamicUser=yes$ :: it runs as a user of its own'
    '^SupplementaryGroups=dialout$ :: serial devices belong to the group dialout'
    '^StateDirectory=korvex/%i$ :: labels and scenes go to $STATE_DIRECTORY'
    '^Restart=on-failure$ :: a failed service comes back'
    '^RestartPreventExitStatus=2$ :: bad options fail again at every start'
    '^DeviceAllow=char-ttyUSB rw$ :: USB serial adapters'
    '^DeviceAllow=char-ttyACM rw$ :: USB CDC-ACM devices'
    '^DeviceAllow=char-ttyS rw$ :: built-in serial ports'
    '^DeviceAllow=char-ttyAMA rw$ :: UARTs of ARM boards'
    '^DeviceAllow=char-rfcomm rw$ :: Bluetooth serial links'
    '^RestrictAddressFamilies=(.* )?AF_UNIX( |$) :: the notify socket'
    '^RestrictAddressFamilies=(.* )?AF_INET( |$) :: device servers, the broker and the listeners'
    '^RestrictAddressFamilies=(.* )?AF_INET6( |$) :: device servers, the broker and the listeners'
)
forbidden=(
    '^PrivateDevices=(yes|true|on|1)$ :: it hides every serial device'
    '^PrivateUsers=(yes|true|on|1)$ :: it unmaps the group dialout'
    '^PrivateNetwork=(yes|true|on|1)$ :: device servers, the broker and clients are on the network'
    '^IPAddressDeny= :: device servers and the broker may be at any address'
)
for rule in "${required[@]}"; do
    grep -Eq "${rule%% :: *}" "$unit" || fail "the unit lacks ${rule%% :: *}: ${rule#* :: }"
done
for rule in "${forbidden[@]}"; do
    if grep -Eq "${rule%% :: *}" "$unit"; then
        fail "the unit has ${rule%% :: *}, but ${rule#* :: }"
    fi
done

# ---- The example config file and the unit's command line against korvexd ------------------
help=$("$korvexd" --help)
options=$(echo "$help" | grep -Eo '^  --[a-z-]+' | sed 's/^  --//' |
    grep -Evx 'config|help|version|forget|force|new-token|make-cert|cert-name' | sort)
keys=$(sed -nE 's/^#?([a-z-]+) = .*/\1/p' "$example" | sort)
unknown=$(comm -13 <(echo "$options") <(echo "$keys"))
[ -z "$unknown" ] || fail "the example config has keys that korvexd lacks: ${unknown//$'\n'/ }"
missing=$(comm -23 <(echo "$options") <(echo "$keys"))
[ -z "$missing" ] || fail "the example config lacks the keys ${missing//$'\n'/ }"
# Every example value in force, as an admin who takes them all would have it.
sed -E 's/^#([a-z-]+ = )/\1/' "$example" >"$scratch/all.conf"
out=$("$korvexd" --config "$example" --version 2>&1) ||
    fail "korvexd does not take the example config: $out"
out=$("$korvexd" --config "$scratch/all.conf" --version 2>&1) ||
    fail "korvexd does not take the example config's values: $out"
# The unit's command line for an instance "hall", with the example config in its place.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
read -ra command <<<"${exec_start//%i/hall}"
command[0]=$korvexd
for i in "${!command[@]}"; do
    if [ "${command[i]}" = /etc/korvex/hall.conf ]; then command[i]=$scratch/all.conf; fi
done
out=$("${command[@]}" --version 2>&1) || fail "korvexd does not take the unit's command line: $out"

# ---- systemd-analyze verify --------------------------------------------------------------
# It checks that the program exists and that man: pages open: the built korvexd stands in for
# /usr/bin/korvexd, and the man page is looked up in the source tree.
mkdir -p "$scratch/verify" "$scratch/man/man8"
cp "$packaging/man/korvexd.8" "$scratch/man/man8/"
while IFS= read -r line; do
    if [[ $line == "ExecStart=/usr/bin/korvexd "* ]]; then
        line="ExecStart=\"${korvexd//%/%%}\" ${line#ExecStart=/usr/bin/korvexd }"
    fi
    printf '%s\n' "$line"
done <"$unit" >"$scratch/verify/korvexd@.service"
if ! verify=$(MANPATH="$scratch/man" systemd-analyze verify \
    "$scratch/verify/korvexd@.service" 2>&1) || [ -n "$verify" ]; then
    fail "systemd-analyze verify: $verify"
fi

# ---- The sandbox ---------------------------------------------------------------------------
# --threshold counts in tenths: exposure 2.0 at most.
status=0
security=$(systemd-analyze security --offline=true --threshold=20 "$unit" 2>&1) || status=$?
overall=$(echo "$security" | grep 'Overall exposure level' || true)
echo "${overall:-no exposure level}"
if [ "$status" != 0 ] || [ -z "$overall" ]; then
    echo "$security" | grep '✗' >&2 || true
    fail "systemd-analyze security: above 2.0 or no rating (status $status): ${overall:-$security}"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "unit checks passed"
