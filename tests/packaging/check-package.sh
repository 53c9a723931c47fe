#!/usr/bin/env bash
# Makes the Debian packages of this build tree with CPack, installs them into a scratch root
# with dpkg (korvex-tools first, alone) and checks what a user gets: each package's metadata,
# files and maintainer scripts, that korvex-tools needs no Qt and no font, lintian's verdict,
# the desktop entry, the icons, the man pages, korvexctl's bash completion, korvexd's unit and
# example config, that the installed programs start from there, and that a purge leaves
# nothing behind.
# Usage: check-package.sh BUILD_DIR SCRATCH_DIR VERSION DEBIAN_DIR
set -euo pipefail
shopt -s extglob

build_dir=$1
scratch=$2
version=$3
debian=$4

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
require dpkg "it comes with dpkg"
require dpkg-deb "it comes with dpkg"
require dpkg-shlibdeps "install dpkg-dev (scripts/install-deps.sh does)"
require dpkg-parsechangelog "install dpkg-dev (scripts/install-deps.sh does)"
require file "install file: CPack uses it to find the programs for dpkg-shlibdeps"
require gzip "install gzip"
require lintian "install lintian (scripts/install-deps.sh does)"
require ldd "it comes with libc-bin"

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

# gzip -9n, as Debian compresses: no file name and no time stamp in the header (so that every
# build gives the same package), and the best compression.
check_gzip() {
    local gz=$1 header
    gzip -t "$gz" 2>/dev/null || {
        fail "${gz#"$root"/} is not gzip"
        return
    }
    read -r -a header <<<"$(od -An -tu1 -N10 "$gz" | tr '\n' ' ')"
    ((header[3] & 8)) && fail "${gz#"$root"/} holds a file name (gzip without -n)"
    [ "${header[*]:4:4}" = "0 0 0 0" ] || fail "${gz#"$root"/} holds a time stamp (gzip without -n)"
    [ "${header[8]}" = 2 ] || fail "${gz#"$root"/} is not compressed with -9"
}

rm -rf "$scratch"
mkdir -p "$scratch"

# ---- The packages --------------------------------------------------------------------------
arch=$(dpkg --print-architecture)
if ! timeout 300 cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" \
    >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack could not make the packages" >&2
    exit 1
fi
made=$(find "$scratch/out" -maxdepth 1 -name '*.deb' -printf '%f\n' | LC_ALL=C sort | paste -sd ' ')
tools_deb=$(echo "$scratch"/out/korvex-tools_"$version"-*_"$arch".deb)
window_deb=$(echo "$scratch"/out/korvex_"$version"-*_"$arch".deb)
if [ ! -f "$tools_deb" ] || [ ! -f "$window_deb" ] ||
    [ "$made" != "$(basename "$tools_deb") $(basename "$window_deb")" ]; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: not korvex-tools_${version}-N_$arch.deb and korvex_${version}-N_$arch.deb alone; CPack made: $made" >&2
    exit 1
fi
debs=("$tools_deb" "$window_deb")
echo "packages: ${debs[*]}"

field() { dpkg-deb -f "$1" "$2"; }
package_version=$(field "$tools_deb" Version)
[[ "$package_version" =~ ^$version-[0-9]+$ ]] ||
    fail "korvex-tools' Version is '$package_version', not $version-N"
for deb in "${debs[@]}"; do
    dpkg-deb -I "$deb" || fail "dpkg-deb -I cannot read $deb"
    name=$(basename "$deb" | cut -d_ -f1)
    [ "$(field "$deb" Package)" = "$name" ] || fail "$name: Package is '$(field "$deb" Package)'"
    [ "$(field "$deb" Version)" = "$package_version" ] ||
        fail "$name: Version is '$(field "$deb" Version)', korvex-tools' is $package_version"
    [ "$(field "$deb" Architecture)" = "$arch" ] ||
        fail "$name: Architecture is '$(field "$deb" Architecture)'"
    [[ "$(field "$deb" Maintainer)" =~ ^[^\<]+\ \<[^\>@]+@[^\>]+\>$ ]] ||
        fail "$name: Maintainer is not 'name <address>': '$(field "$deb" Maintainer)'"
    [ -n "$(field "$deb" Section)" ] || fail "$name: no Section"
    [ -n "$(field "$deb" Description)" ] || fail "$name: no Description"
    # Every file as the package lists it, owned by root.
    dpkg-deb -c "$deb" >"$scratch/$name.contents"
    if awk '$2 != "root/root"' "$scratch/$name.contents" | grep -q .; then
        fail "$name: files not owned by root/root:"
        awk '$2 != "root/root"' "$scratch/$name.contents" >&2
    fi
done

# korvex-tools: what a rack machine installs, so no Qt and no font in its Depends, only the
# libraries its programs link.
tools_depends=$(field "$tools_deb" Depends)
display_depends=$(echo "$tools_depends" | tr ',|' '\n\n' | awk '{print $1}' | grep -Ei 'qt|font' || true)
[ -z "$display_depends" ] ||
    fail "korvex-tools depends on ${display_depends//$'\n'/, }: $tools_depends"
# Nor further down: every package that apt would bring in for it, from this machine's lists.
read -ra tools_names <<<"$(echo "$tools_depends" | tr ',|' '\n\n' | awk '{print $1}' | paste -sd ' ')"
if command -v apt-cache >/dev/null && apt-cache show "${tools_names[@]}" >/dev/null 2>&1; then
    closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
        --no-breaks --no-replaces --no-enhances "${tools_names[@]}" | grep -v '^ ' | sort -u)
    display_closure=$(grep -Ei 'qt|font' <<<"$closure" || true)
    [ -z "$display_closure" ] ||
        fail "korvex-tools brings in ${display_closure//$'\n'/, } through its Depends"
else
    skip "apt knows not all of korvex-tools' Depends here: what they bring in is not checked"
fi
for lib in libjsoncpp25 'libboost-program-options[0-9.]+' libsystemd0 libmosquitto1; do
    [[ "$tools_depends" =~ (^|, )$lib( |,|$) ]] ||
        fail "korvex-tools' Depends lacks $lib (dpkg-shlibdeps did not run?): $tools_depends"
done
# edid-decode for "korvexctl edid cta --decode", bash-completion for the full completion.
[ "$(field "$tools_deb" Recommends)" = "edid-decode, bash-completion" ] ||
    fail "korvex-tools' Recommends is '$(field "$tools_deb" Recommends)', not 'edid-decode, bash-completion'"

# korvex: korvex-tools of the same build, Qt and the CJK font.
window_depends=$(field "$window_deb" Depends)
[[ "$window_depends" =~ (^|, )"korvex-tools (= $package_version)"(,|$) ]] ||
    fail "korvex's Depends lacks korvex-tools (= $package_version): $window_depends"
[[ "$window_depends" =~ (^|, )libqt6widgets6( |,|$) ]] ||
    fail "korvex's Depends lacks libqt6widgets6 (dpkg-shlibdeps did not run?): $window_depends"
[[ "$window_depends" == *"fonts-arphic-uming | fonts-wqy-zenhei | fonts-noto-cjk"* ]] ||
    fail "korvex's Depends lacks the CJK font, AR PL UMing first: $window_depends"

# ---- The files -----------------------------------------------------------------------------
icon_sizes=(16 24 32 48 64 128 256)
tools_programs=(korvex-switch-sim korvexctl korvexd)
programs=(korvex "${tools_programs[@]}")
man_pages=(man1/korvex.1 man1/korvex-switch-sim.1 man1/korvexctl.1 man8/korvexd.8)
tools_expected=(
    usr/lib/systemd/system/korvexd@.service
    usr/share/bash-completion/completions/korvexctl
    usr/share/doc/korvex-tools/changelog.Debian.gz
    usr/share/doc/korvex-tools/copyright
    usr/share/doc/korvex-tools/examples/korvexd.conf
    usr/share/doc/korvex-tools/examples/korvex-alerts.yml
    usr/share/man/man1/korvex-switch-sim.1.gz
    usr/share/man/man1/korvexctl.1.gz
    usr/share/man/man8/korvexd.8.gz
)
for program in "${tools_programs[@]}"; do tools_expected+=("usr/bin/$program"); done
window_expected=(
    usr/bin/korvex
    usr/share/applications/korvex.desktop
    usr/share/doc/korvex/changelog.Debian.gz
    usr/share/doc/korvex/copyright
    usr/share/icons/hicolor/scalable/apps/korvex.svg
    usr/share/man/man1/korvex.1.gz
)
for n in "${icon_sizes[@]}"; do window_expected+=("usr/share/icons/hicolor/${n}x${n}/apps/korvex.png"); done
for name in korvex-tools korvex; do
    if [ "$name" = korvex-tools ]; then
        wanted=$(printf '%s\n' "${tools_expected[@]}" | sort)
    else
        wanted=$(printf '%s\n' "${window_expected[@]}" | sort)
    fi
    actual=$(awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' "$scratch/$name.contents" | sort)
    if [ "$actual" != "$wanted" ]; then
        fail "$name's files differ from the expected layout (< missing, > unexpected):"
        diff <(echo "$wanted") <(echo "$actual") >&2 || true
    fi
done

# Both installed into a scratch root with dpkg, korvex-tools first and alone: its maintainer
# scripts run outside the root with DPKG_ROOT set, as for an image being built, and the
# libraries come from this machine (--force-depends).
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
in_root() {
    dpkg --root="$root" --log="$scratch/dpkg.log" --force-script-chrootless --force-depends \
        --force-not-root "$@"
}
installed() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$1" 2>/dev/null; }
in_root -i "$tools_deb" >"$scratch/dpkg-tools.log" 2>&1 || fail "dpkg cannot install korvex-tools: $(cat "$scratch/dpkg-tools.log")"
[ "$(installed korvex-tools)" = "install ok installed" ] ||
    fail "korvex-tools is '$(installed korvex-tools)' after dpkg -i"
in_root --verify korvex-tools >"$scratch/verify.log" 2>&1 ||
    fail "dpkg --verify korvex-tools: the files differ from the package's md5sums: $(cat "$scratch/verify.log")"

# The programs of korvex-tools, alone in the root: none links Qt, each finds its libraries and
# runs.
for program in "${tools_programs[@]}"; do
    libraries=$(ldd "$root/usr/bin/$program" 2>&1) || fail "ldd $program: $libraries"
    if grep -qi 'libQt' <<<"$libraries"; then
        fail "$program links Qt: $(grep -i libQt <<<"$libraries" | awk '{print $1}' | paste -sd ' ')"
    fi
    if grep -q 'not found' <<<"$libraries"; then
        fail "$program lacks libraries: $(grep 'not found' <<<"$libraries")"
    fi
    out=$(timeout 10 env -i PATH=/usr/bin:/bin "$root/usr/bin/$program" --help 2>&1) &&
        [[ "$out" == "Usage: $program "* ]] || fail "$program --help printed: $out"
done
# No instance enabled: deb-systemd-helper keeps its state, and no link points at the unit.
if find "$root/etc" -name 'korvexd@*' 2>/dev/null | grep -q .; then
    fail "installing korvex-tools enabled korvexd: $(find "$root/etc" -name 'korvexd@*')"
fi
dsh_state="$root/var/lib/systemd/deb-systemd-helper-enabled/korvexd@.service.dsh-also"
if command -v deb-systemd-helper >/dev/null; then
    [ -f "$dsh_state" ] || fail "the postinst left no deb-systemd-helper state for korvexd@.service"
else
    skip "deb-systemd-helper is missing (package init-system-helpers): its state is not checked"
fi

in_root -i "$window_deb" >"$scratch/dpkg-window.log" 2>&1 || fail "dpkg cannot install korvex: $(cat "$scratch/dpkg-window.log")"
[ "$(installed korvex)" = "install ok installed" ] || fail "korvex is '$(installed korvex)' after dpkg -i"
libraries=$(ldd "$root/usr/bin/korvex" 2>&1) && ! grep -q 'not found' <<<"$libraries" ||
    fail "korvex lacks libraries: $libraries"

for program in "${programs[@]}"; do
    [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
done
# Installed programs must not lean on the tree they were built in.
if grep -rlF "$build_dir" "$root/usr" >"$scratch/build-paths.txt"; then
    fail "files that name the build directory $build_dir:"
    cat "$scratch/build-paths.txt" >&2
fi
for program in "${programs[@]}"; do
    if LC_ALL=C readelf -d "$root/usr/bin/$program" 2>/dev/null | grep -Eq 'R(UN)?PATH'; then
        fail "usr/bin/$program carries an RPATH/RUNPATH"
    fi
done

# The maintainer scripts: korvex-tools carries those that check-maintainer-scripts.sh runs,
# executable and parsed by sh; korvex has none.
for script in postinst prerm postrm; do
    shipped="$root/var/lib/dpkg/info/korvex-tools.$script"
    if [ ! -f "$shipped" ]; then
        fail "korvex-tools has no $script"
        continue
    fi
    [ -x "$shipped" ] || fail "korvex-tools' $script is not executable"
    sh -n "$shipped" || fail "korvex-tools' $script: sh -n finds a syntax error"
    cmp -s "$shipped" "$debian/korvex-tools.$script" ||
        fail "korvex-tools' $script is not $debian/korvex-tools.$script"
done
window_control=()
for file in "$root/var/lib/dpkg/info"/korvex.*; do
    case ${file##*/} in
        korvex.list | korvex.md5sums) ;;
        *) window_control+=("${file##*/}") ;;
    esac
done
[ ${#window_control[@]} = 0 ] || fail "korvex has control files of its own: ${window_control[*]}"

# The copyright file in the machine-readable format, and the changelog, whose first entry is
# the packages' version.
for name in korvex-tools korvex; do
    doc="$root/usr/share/doc/$name"
    [ "$(head -n 1 "$doc/copyright")" = \
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "$name's copyright is not in the machine-readable format"
    check_gzip "$doc/changelog.Debian.gz"
    zcat "$doc/changelog.Debian.gz" >"$scratch/changelog"
    entry=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>"$scratch/changelog.err") ||
        fail "dpkg-parsechangelog cannot read $name's changelog: $(cat "$scratch/changelog.err")"
    [ ! -s "$scratch/changelog.err" ] ||
        fail "dpkg-parsechangelog finds fault with $name's changelog: $(cat "$scratch/changelog.err")"
    [ "$entry" = "$package_version" ] ||
        fail "$name's changelog begins with $entry, the package is $package_version"
done

# lintian: an error fails; warnings and the rest are shown.
status=0
lintian --fail-on error --display-level '>=info' "${debs[@]}" >"$scratch/lintian.txt" \
    2>"$scratch/lintian.err" || status=$?
cat "$scratch/lintian.txt"
echo "lintian: $(grep -c '^E:' "$scratch/lintian.txt") error(s), $(grep -c '^W:' "$scratch/lintian.txt") warning(s), $(grep -c '^I:' "$scratch/lintian.txt") info(s)"
if [ "$status" != 0 ]; then
    fail "lintian (status $status): $(grep '^E:' "$scratch/lintian.txt" || cat "$scratch/lintian.err")"
fi
# Programs built without Debian's hardening flags (dpkg-buildflags): each is a fault, whatever
# lintian's level for it.
unhardened=$(grep -E ': hardening-no-(bindnow|fortify-functions)( |$)' "$scratch/lintian.txt" || true)
[ -z "$unhardened" ] ||
    fail "built without Debian's hardening flags (KORVEX_HARDENING, dpkg-buildflags): $unhardened"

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
    check_gzip "$gz"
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

# Without a display: the window program answers --help and --version, and korvexctl runs.
for option in --help --version; do
    out=$(timeout 10 "${clean_env[@]}" "$root/usr/bin/korvex" "$option" 2>&1) ||
        fail "korvex $option failed without a display: $out"
    [[ "$out" == "Usage: korvex"* || "$out" == "korvex $version" ]] ||
        fail "korvex $option printed: $out"
done
for program in korvexctl korvexd; do
    out=$(timeout 10 "${clean_env[@]}" "$root/usr/bin/$program" --version 2>&1) &&
        [ "$out" = "$program $version" ] || fail "$program --version printed: $out"
done
out=$(timeout 10 "${clean_env[@]}" KORVEX_COM3=/dev/korvex-test "$root/usr/bin/korvexctl" ports 2>&1) &&
    grep -qx 'COM3  /dev/korvex-test' <<<"$out" || fail "korvexctl ports printed: $out"

# korvexd: the example config as installed, and what its unit names.
out=$(timeout 10 "${clean_env[@]}" "$root/usr/bin/korvexd" \
    --config "$root/usr/share/doc/korvex-tools/examples/korvexd.conf" --version 2>&1) ||
    fail "korvexd does not take the installed example config: $out"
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
    'korvexctl -|--bin --decode --help --json --output --port --timeout --verbose --version -h -o -v'
    'korvexctl --json edid |apply cta default displays match save show'
    'korvexctl --port COM2|COM2 COM20 COM21 COM22 COM23 COM24'
    'korvexctl --port=COM2|COM2 COM20 COM21 COM22 COM23 COM24'
    'korvexctl --port=COM2 edid s|save show'
    'korvexctl --timeout 500 route 1 |1 2 3 4'
    'korvexctl edid cta |1 2 3 4 projector.json settings'
    'korvexctl edid apply 2 |notes.txt projector.json settings'
    'korvexctl edid save 2 s|settings'
    'korvexctl edid match tv.bin |notes.txt projector.json settings'
    'korvexctl edid match -o |projector.json settings'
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

# A purge of both leaves nothing of theirs in the root, deb-systemd-helper's state included.
in_root --purge korvex korvex-tools >"$scratch/dpkg-purge.log" 2>&1 ||
    fail "dpkg cannot purge the packages: $(cat "$scratch/dpkg-purge.log")"
left=$(cd "$root" && find . ! -type d ! -path './var/lib/dpkg/*' | sed 's|^\./||')
[ -z "$left" ] || fail "files left after the purge: ${left//$'\n'/ }"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed; the packages and the root they were installed into are in $scratch" >&2
    exit 1
fi
echo "package checks passed"
