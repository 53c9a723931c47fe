#!/usr/bin/env bash
# Makes the Debian package of this build tree with CPack, unpacks it into a scratch root and
# checks what a user gets: the package's metadata and files, the desktop entry, the icons, the
# man pages, korvexctl's bash completion, korvexd's unit and example config, and that the
# installed programs start from there.
# Usage: check-package.sh BUILD_DIR SCRATCH_DIR VERSION
set -euo pipefail
shopt -s extglob

build_dir=$1
scratch=$2
version=$3

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
skip() { echo "SKIP: $*" >&2; }
require() {
    command -v "$1" >/dev/null || {
        echo "FAIL: $1 is missing: $2" >&2
        exit 1
    }
}

require cpack "it comes with cmake"
require dpkg-deb "it comes with dpkg"
require dpkg-shlibdeps "install dpkg-dev (scripts/install-deps.sh does)"
require file "install file: CPack uses it to find the programs for dpkg-shlibdeps"
require gzip "install gzip"

# Programs started here and not yet waited for; only these are killed on the way out (a pid
# that has been waited for may belong to someone else by then).
started=()
forget() {
    local kept=() pid
    for pid in "${started[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
    started=("${kept[@]}")
}
cleanup() {
    local pid
    for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Ends a started process: TERM, then KILL if it is still there after 5 s. Its exit status goes
# into stop_status (not printed: a subshell could not wait for it).
stop_status=0
stop() {
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    stop_status=0
    wait "$pid" 2>/dev/null || stop_status=$?
    forget "$pid"
}

rm -rf "$scratch"
mkdir -p "$scratch"

# ---- The package ---------------------------------------------------------------------------
arch=$(dpkg --print-architecture)
deb="$scratch/out/korvex_${version}_${arch}.deb"
if ! timeout 300 cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" \
    >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack could not make the package" >&2
    exit 1
fi
if [ ! -f "$deb" ]; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: no $(basename "$deb"); CPack made: $(ls "$scratch/out")" >&2
    exit 1
fi
echo "package: $deb"

dpkg-deb -I "$deb" >"$scratch/info.txt" || fail "dpkg-deb -I cannot read the package"
cat "$scratch/info.txt"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = korvex ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^\>@]+@[^\>]+\>$ ]] ||
    fail "Maintainer is not 'name <address>': '$(field Maintainer)'"
[ -n "$(field Section)" ] || fail "no Section"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
[[ "$depends" =~ (^|, )libqt6widgets6( |,|$) ]] ||
    fail "Depends lacks libqt6widgets6 (dpkg-shlibdeps did not run?): $depends"
[[ "$depends" == *"fonts-arphic-uming | fonts-wqy-zenhei | fonts-noto-cjk"* ]] ||
    fail "Depends lacks the CJK font, AR PL UMing first: $depends"
# edid-decode for "korvexctl edid cta --decode", bash-completion for the full completion.
[ "$(field Recommends)" = "edid-decode, bash-completion" ] ||
    fail "Recommends is '$(field Recommends)', not 'edid-decode, bash-completion'"

# Every file as the package lists it, owned by root.
dpkg-deb -c "$deb" >"$scratch/contents.txt"
if awk '$2 != "root/root"' "$scratch/contents.txt" | grep -q .; then
    fail "files not owned by root/root:"
    awk '$2 != "root/root"' "$scratch/contents.txt" >&2
fi

# ---- The files -----------------------------------------------------------------------------
root="$scratch/root"
dpkg-deb -x "$deb" "$root"

icon_sizes=(16 24 32 48 64 128 256)
programs=(korvex korvex-switch-sim korvexctl korvexd)
man_pages=(man1/korvex.1 man1/korvex-switch-sim.1 man1/korvexctl.1 man8/korvexd.8)
expected=(
    usr/lib/systemd/system/korvexd@.service
    usr/share/applications/korvex.desktop
    usr/share/bash-completion/completions/korvexctl
    usr/share/doc/korvex/examples/korvexd.conf
    usr/share/icons/hicolor/scalable/apps/korvex.svg
)
for program in "${programs[@]}"; do expected+=("usr/bin/$program"); done
for page in "${man_pages[@]}"; do expected+=("usr/share/man/$page.gz"); done
for n in "${icon_sizes[@]}"; do expected+=("usr/share/icons/hicolor/${n}x${n}/apps/korvex.png"); done
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$wanted" ]; then
    fail "the package's files differ from the expected layout (< missing, > unexpected):"
    diff <(echo "$wanted") <(echo "$actual") >&2 || true
fi

for program in "${programs[@]}"; do
    [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
done
# Installed programs must not lean on the tree they were built in.
if grep -rlF "$build_dir" "$root" >"$scratch/build-paths.txt"; then
    fail "files that name the build directory $build_dir:"
    cat "$scratch/build-paths.txt" >&2
fi
for program in "${programs[@]}"; do
    if LC_ALL=C readelf -d "$root/usr/bin/$program" 2>/dev/null | grep -Eq 'R(UN)?PATH'; then
        fail "usr/bin/$program carries an RPATH/RUNPATH"
    fi
done

# The desktop entry.
desktop="$root/usr/share/applications/korvex.desktop"
if command -v desktop-file-validate >/dev/null; then
    # Hints are advice (two main categories are intended); errors and warnings are faults.
    if ! desktop-file-validate "$desktop" >"$scratch/desktop.txt" 2>&1 ||
        grep -Eq ': (error|warning):' "$scratch/desktop.txt"; then
        fail "desktop-file-validate:"
        cat "$scratch/desktop.txt" >&2
    fi
else
    skip "desktop-file-validate is missing (package desktop-file-utils): the entry is not validated"
fi
entry() { sed -n "s/^$1=//p" "$desktop"; }
exec_program=$(entry Exec | awk '{print $1}')
[ -n "$exec_program" ] && [ -x "$root/usr/bin/$exec_program" ] ||
    fail "Exec '$(entry Exec)' does not name an installed program"
icon=$(entry Icon)
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] &&
    [ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] ||
    fail "Icon '$icon' is not installed in the hicolor theme"

# The icons: PNGs of the size that their folder names.
for n in "${icon_sizes[@]}"; do
    png="$root/usr/share/icons/hicolor/${n}x${n}/apps/korvex.png"
    [ -f "$png" ] || continue
    read -r -a header <<<"$(od -An -tu1 -N24 "$png" | tr '\n' ' ')"
    signature="${header[*]:0:8}"
    width=$(((header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19]))
    height=$(((header[20] << 24) | (header[21] << 16) | (header[22] << 8) | header[23]))
    [ "$signature" = "137 80 78 71 13 10 26 10" ] || fail "${n}x${n}/apps/korvex.png is not a PNG"
    [ "$width" = "$n" ] && [ "$height" = "$n" ] ||
        fail "${n}x${n}/apps/korvex.png is ${width}x${height}"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/korvex.svg" ||
    fail "scalable/apps/korvex.svg is not an SVG"

# The man pages.
for page in "${man_pages[@]}"; do
    gz="$root/usr/share/man/$page.gz"
    [ -f "$gz" ] || continue
    gzip -t "$gz" || fail "${page#*/}.gz is not gzip"
    if command -v groff >/dev/null; then
        warnings=$(zcat "$gz" | groff -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || fail "groff finds fault with ${page#*/}: $warnings"
    fi
done
if ! command -v groff >/dev/null; then
    skip "groff is missing (package groff-base): the man pages are neither checked nor compared with --help"
fi

# ---- The installed programs ----------------------------------------------------------------
# A clean environment and a working directory outside the build tree, as after installing.
home="$scratch/home"
mkdir -p "$home" "$scratch/run"
chmod 700 "$scratch/run"
clean_env=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$scratch/run" LANG=C.UTF-8)
cd "$scratch"

# Each option as --help gives it stands in the man page: the option, its placeholder ("--link
# PATH", where Boost's "arg" stands for whatever word the man page gives) and its text; and the
# man page has no option that --help lacks.
check_options() {
    local program=$1 page=$2 help man_text squeezed_man option placeholder text extra
    if ! help=$(timeout 10 "${clean_env[@]}" "$root/usr/bin/$program" --help); then
        fail "$program --help failed"
        return
    fi
    [[ "$help" == "Usage: $program"* ]] || fail "$program --help printed: $help"
    command -v groff >/dev/null || return 0
    man_text=$(zcat "$root/usr/share/man/$page.gz" |
        groff -man -Tascii -P-cbou -rLL=400n 2>/dev/null)
    squeezed_man=$(echo "$man_text" | tr -s ' \n' '  ')
    # One line per option: the option, its placeholder and its text with the continuation lines
    # joined on, separated by \x1f.
    while IFS=$'\x1f' read -r option placeholder text; do
        case $placeholder in
            "") [[ "$squeezed_man" == *"$option $text"* ]] ;;
            arg) [[ "$squeezed_man" == *"$option "+([! ])" $text"* ]] ;;
            *) [[ "$squeezed_man" == *"$option $placeholder $text"* ]] ;;
        esac || fail "${page#*/} lacks: $option ${placeholder:+$placeholder }$text"
    done < <(echo "$help" | awk '
        function flush() {
            if (option == "") return
            gsub(/  */, " ", text); sub(/^ /, "", text); sub(/ $/, "", text)
            print option "\x1f" placeholder "\x1f" text
            option = ""
        }
        /^  --/ {
            flush()
            match($0, /^  --[a-z-]+/)
            option = substr($0, 3, RLENGTH - 2); text = substr($0, RLENGTH + 1); placeholder = ""
            if (match(text, /^ arg( \(=[^)]*\))?/)) {
                placeholder = "arg"; text = substr(text, RLENGTH + 1)
            } else if (match(text, /^ [A-Z][A-Z_:,.]*/)) {
                placeholder = substr(text, 2, RLENGTH - 1); text = substr(text, RLENGTH + 1)
                if (match(text, /^ \(=[^)]*\)/))
                    text = substr(text, RLENGTH + 1)
            }
            next
        }
        /^      / && option != "" { text = text " " $0; next }
        { flush() }
        END { flush() }')
    extra=$(comm -13 <(echo "$help" | grep -Eo '^  --[a-z-]+' | tr -d ' ' | sort -u) \
        <(echo "$man_text" | sed -n '/^OPTIONS/,/^[A-Z]/p' | grep -Eo '^ {7}--[a-z-]+' |
            tr -d ' ' | sort -u))
    [ -z "$extra" ] || fail "${page#*/} documents options that --help lacks: ${extra//$'\n'/ }"
}
check_options korvex-switch-sim man1/korvex-switch-sim.1
check_options korvexd man8/korvexd.8

# The emulator serves a pseudo-terminal and stops cleanly on SIGTERM.
"${clean_env[@]}" "$root/usr/bin/korvex-switch-sim" >"$scratch/sim.out" 2>"$scratch/sim.log" &
sim=$!
started+=("$sim")
for _ in $(seq 100); do
    [ -s "$scratch/sim.out" ] && break
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.1
done
pty=$(head -n 1 "$scratch/sim.out")
[ -n "$pty" ] && [ -c "$pty" ] || fail "korvex-switch-sim printed no terminal: '$pty' $(cat "$scratch/sim.log")"
stop "$sim"
[ "$stop_status" = 0 ] || fail "korvex-switch-sim ended with status $stop_status on SIGTERM"

# Without a display: the window program answers --help and --version, and korvexctl runs and
# needs no Qt library at all.
for option in --help --version; do
    out=$(timeout 10 "${clean_env[@]}" "$root/usr/bin/korvex" "$option" 2>&1) ||
        fail "korvex $option failed without a display: $out"
    [[ "$out" == "Usage: korvex"* || "$out" == "korvex $version" ]] ||
        fail "korvex $option printed: $out"
done
out=$(timeout 10 "${clean_env[@]}" "$root/usr/bin/korvexctl" --version 2>&1) &&
    [ "$out" = "korvexctl $version" ] || fail "korvexctl --version printed: $out"
out=$(timeout 10 "${clean_env[@]}" KORVEX_COM3=/dev/korvex-test "$root/usr/bin/korvexctl" ports 2>&1) &&
    grep -qx 'COM3  /dev/korvex-test' <<<"$out" || fail "korvexctl ports printed: $out"
if LC_ALL=C readelf -d "$root/usr/bin/korvexctl" | grep NEEDED | grep -q 'libQt6'; then
    fail "korvexctl needs Qt: $(readelf -d "$root/usr/bin/korvexctl" | grep NEEDED)"
fi
[[ "$depends" =~ (^|, )libjsoncpp25( |,|$) ]] || fail "Depends lacks libjsoncpp25: $depends"

# korvexd: its version, the example config as installed, and what its unit names.
out=$(timeout 10 "${clean_env[@]}" "$root/usr/bin/korvexd" --version 2>&1) &&
    [ "$out" = "korvexd $version" ] || fail "korvexd --version printed: $out"
out=$(timeout 10 "${clean_env[@]}" "$root/usr/bin/korvexd" \
    --config "$root/usr/share/doc/korvex/examples/korvexd.conf" --version 2>&1) ||
    fail "korvexd does not take the installed example config: $out"
for lib in 'libboost-program-options[0-9.]+' libsystemd0; do
    [[ "$depends" =~ (^|, )$lib( |,|$) ]] || fail "Depends lacks $lib for korvexd: $depends"
done
unit="$root/usr/lib/systemd/system/korvexd@.service"
if [ -f "$unit" ]; then
    unit_program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
    [ -n "$unit_program" ] && [ -x "$root$unit_program" ] ||
        fail "the unit's ExecStart runs '$unit_program', which the package does not install"
    unit_page=$(sed -n 's/^Documentation=man:\(.*\)(\([0-9]\))$/man\2\/\1.\2/p' "$unit")
    [ -n "$unit_page" ] && [ -f "$root/usr/share/man/$unit_page.gz" ] ||
        fail "the unit's $(grep '^Documentation=' "$unit") names no man page of the package"
fi

# The bash completion, in a plain bash and with bash-completion loaded: both offer the same.
# Each case is a command line with the cursor at its end, then "|" and the offers, sorted.
completion_cases=(
    'korvexctl |edid ports route routes'
    'korvexctl ed|edid'
    'korvexctl -|--decode --help --json --port --timeout --verbose --version -h -v'
    'korvexctl --json edid |apply cta default save show'
    'korvexctl --port COM2|COM2 COM20 COM21 COM22 COM23 COM24'
    'korvexctl --port=COM2|COM2 COM20 COM21 COM22 COM23 COM24'
    'korvexctl --port=COM2 edid s|save show'
    'korvexctl --timeout 500 route 1 |1 2 3 4'
    'korvexctl edid cta |1 2 3 4 projector.json settings'
    'korvexctl edid apply 2 |projector.json settings'
    'korvexctl edid save 2 s|settings'
)
completion_dir="$scratch/completion"
mkdir -p "$completion_dir/settings"
touch "$completion_dir/projector.json" "$completion_dir/notes.txt"
# The offers for each case's line, one line each, in a bash that first runs $1. The words are
# split as bash splits them for a completion: at blanks, and with "=" a word of its own.
complete_lines() {
    (cd "$completion_dir" && "${clean_env[@]}" bash --norc -c '
        eval "$1"
        source "$2"
        shift 2
        for line; do
            COMP_LINE=$line COMP_POINT=${#line}
            read -ra COMP_WORDS <<<"${line//=/ = }"
            [[ $line == *" " ]] && COMP_WORDS+=("")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMPREPLY=()
            _korvexctl korvexctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
            printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " "
        done' _ "$1" "$root/usr/share/bash-completion/completions/korvexctl" \
        "${completion_cases[@]%%|*}" 2>&1)
}
shells=("plain bash|:")
if [ -f /usr/share/bash-completion/bash_completion ]; then
    shells+=("bash-completion|source /usr/share/bash-completion/bash_completion")
else
    skip "bash-completion is missing (package bash-completion): korvexctl's completion is tried in a plain bash only"
fi
expected_completions=$(printf '%s\n' "${completion_cases[@]#*|}")
for shell in "${shells[@]}"; do
    completions=$(complete_lines "${shell#*|}")
    if [ "$completions" != "$expected_completions" ]; then
        fail "bash completion of korvexctl in ${shell%%|*} (< expected, > offered):"
        diff <(paste -d '|' <(printf '%s\n' "${completion_cases[@]%%|*}") \
            <(echo "$expected_completions")) \
            <(paste -d '|' <(printf '%s\n' "${completion_cases[@]%%|*}") \
                <(echo "$completions")) >&2 || true
    fi
done

# KORVEX starts offscreen and is still running two seconds later.
"${clean_env[@]}" QT_QPA_PLATFORM=offscreen "$root/usr/bin/korvex" >"$scratch/korvex.log" 2>&1 &
korvex=$!
started+=("$korvex")
for _ in $(seq 20); do
    kill -0 "$korvex" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$korvex" 2>/dev/null; then
    stop "$korvex"
else
    status=0
    wait "$korvex" || status=$?
    forget "$korvex"
    fail "the installed korvex ended within 2 s, status $status: $(cat "$scratch/korvex.log")"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed; the package and its unpacked tree are in $scratch" >&2
    exit 1
fi
echo "package checks passed"
