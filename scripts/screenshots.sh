#!/usr/bin/env bash
# Takes the README's screenshots: KORVEX under Xvfb, connected to the switch emulator.
# Needs a build (scripts/build.sh) and installs Xvfb, xdotool and ImageMagick if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
for p in xvfb xdotool imagemagick; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null
done

build=${KORVEX_BUILD_DIR:-build}
work=$(mktemp -d)
pids=()
cleanup() {
    # The program first, so that it does not see its display vanish.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 & pids+=($!)
"$build/korvex-switch-sim" --link "$work/switch" --log "$work/switch.log" & pids+=($!)
sleep 1
DISPLAY=$display KORVEX_COM1="$work/switch" "$build/korvex" & pids+=($!)
export DISPLAY=$display
window=$(xdotool search --sync --onlyvisible --name '^KORVEX$' | head -n 1)
sleep 1

# Positions in dialog units of the template, as pixels of this window (755 x 517 units).
read -r width height < <(xdotool getwindowgeometry --shell "$window" |
    awk -F= '/WIDTH/{w=$2} /HEIGHT/{h=$2} END{print w, h}')
click() { xdotool mousemove --window "$window" $(($1 * width / 755)) $(($2 * height / 517)) click 1; sleep 0.8; }

click 77 80     # "Connect"
import -window "$window" docs/general.png
click 125 15    # the "Advance" tab
click 150 86    # "PC Set EDID Mode"
click 497 151   # "Default Setting"
import -window "$window" docs/advance.png
echo "screenshots: docs/general.png docs/advance.png" >&2
