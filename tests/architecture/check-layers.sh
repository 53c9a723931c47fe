#!/usr/bin/env bash
# The arrows between the folders point one way: cli/ and service/ use session/; session/ and ui/
# use protocol/, edid/ and serial/, which know nothing of the dialog, the framework, Qt, the
# session or its users; edid/ knows nothing of protocol/; edidjson/ is beside edid/; files/
# (files written whole) and net/ (addresses as written) stand alone under cli/ and service/;
# service/schedule/ (the schedules' logic) is pure and used by the service, never the reverse;
# service/access/ (who may do what, TLS) sits beneath the service and uses files/ only; every
# member of the main dialog is defined in ui/. Prints each breach; exit 1 if any.
set -uo pipefail
root="${1:-$(dirname "$0")/../..}"
cd "$root" || exit 2
status=0

breach() {
    echo "layers: $*"
    status=1
}

# Lines of the matching includes in the folders' sources, as file:line:text.
includes() {
    local pattern="$1"
    shift
    grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($pattern)" -r "$@" \
        --include='*.h' --include='*.cpp' || true
}

for folder in protocol edid edidjson files net serial session; do
    [ -d "$folder" ] || continue
    while IFS= read -r hit; do
        [ -n "$hit" ] && breach "$hit: $folder/ must not include the dialog, the framework or Qt"
    done < <(includes 'ui/|app/|framework/|Q[A-Za-z]|qt' "$folder")
    if grep -nE 'Qt6::|korvex_(ui|app|framework)' "$folder/CMakeLists.txt"; then
        breach "$folder/CMakeLists.txt links Qt or the dialog"
    fi
done

while IFS= read -r hit; do
    [ -n "$hit" ] && breach "$hit: edid/ must not include protocol/ (protocol/ uses edid/)"
done < <(includes 'protocol/' edid)

for folder in protocol edid edidjson serial; do
    while IFS= read -r hit; do
        [ -n "$hit" ] && breach "$hit: $folder/ must not include the session or its users"
    done < <(includes 'session/|cli/|service/' "$folder")
done

while IFS= read -r hit; do
    [ -n "$hit" ] && breach "$hit: files/ includes nothing of the project's other folders"
done < <(includes '(protocol|edid|edidjson|serial|session|cli|service|ui|app|framework)/' files)

while IFS= read -r hit; do
    [ -n "$hit" ] && breach "$hit: net/ includes nothing of the project's other folders"
done < <(includes '(protocol|edid|edidjson|files|serial|session|cli|service|ui|app|framework)/' net)

while IFS= read -r hit; do
    [ -n "$hit" ] && breach "$hit: session/ must not include its users"
done < <(includes 'cli/|service/|ui/' session)

# Who may do what is beneath the service: the hub and the faces ask it, it asks none of them.
if [ -d service/access ]; then
    while IFS= read -r hit; do
        [ -n "$hit" ] && breach "$hit: service/access/ includes only itself and files/"
    done < <(includes '(protocol|edid|edidjson|serial|session|cli|service|ui|app|framework)/' \
                 service/access | grep -v '[<"]service/access/')
    if grep -nE 'korvex_(service|session|serial|protocol|edid|edidjson|ui|app|framework)\b' \
        service/access/CMakeLists.txt; then
        breach "service/access/CMakeLists.txt links the service or a layer under it"
    fi
fi

# The window keeps its own flow of the dialog; it does not run on the session.
while IFS= read -r hit; do
    [ -n "$hit" ] && breach "$hit: ui/ must not include the session or its users"
done < <(includes 'session/|cli/|service/' ui app)

for folder in cli service; do
    [ -d "$folder" ] || continue
    while IFS= read -r hit; do
        [ -n "$hit" ] && breach "$hit: $folder/ must not include the dialog, the framework or Qt"
    done < <(includes 'ui/|app/|framework/|Q[A-Za-z]|qt' "$folder")
    if grep -nE 'Qt6::|korvex_(ui|app|framework)' "$folder/CMakeLists.txt"; then
        breach "$folder/CMakeLists.txt links Qt or the dialog"
    fi
done

# The schedules' logic is pure: no loop, no clock read, no files of its own (the zones' data is
# the library's to read), and nothing of the service around it, which uses it.
if [ -d service/schedule ]; then
    impure='service/[^s]|service/s[^c]|serial/|files/|cli/|boost/|fstream|cstdio|unistd\.h|sys/'
    while IFS= read -r hit; do
        [ -n "$hit" ] && breach "$hit: service/schedule/ includes no I/O and nothing of the service"
    done < <(includes "$impure" service/schedule)
    while IFS= read -r hit; do
        [ -n "$hit" ] && breach "$hit: service/schedule/ is given the time, never reads a clock"
    done < <(grep -nE '(system|steady|high_resolution)_clock::now|\btime\(' -r service/schedule \
                 --include='*.h' --include='*.cpp' || true)
    if grep -nE 'korvex_(service|serial|files)|Boost::' service/schedule/CMakeLists.txt; then
        breach "service/schedule/CMakeLists.txt links the service or its I/O"
    fi
fi

# The service and the command-line tool are two users of the session, not of each other.
while IFS= read -r hit; do
    [ -n "$hit" ] && breach "$hit: cli/ and service/ do not include each other"
done < <(includes 'service/' cli; [ -d service ] && includes 'cli/' service)

while IFS= read -r hit; do
    [ -n "$hit" ] && breach "$hit: a member of CKorvexDlg defined outside ui/"
done < <(grep -nE '\bCKorvexDlg::[A-Za-z_~]+\(' -r --include='*.cpp' . \
             | grep -vE '^\./(ui|tests|bench|build[^/]*)/' || true)

# service/ is folders, each a target, their arrows one way: a folder includes only itself and
# the folders below it; service/access/ and service/schedule/ include none of them.
service_folders='base|state|hub|tcp|http|lineshare|router|mqtt'
for folder in service/*/; do
    folder=$(basename "$folder")
    case $folder in
    base) allowed='base' ;;
    state) allowed='state|base|schedule' ;;
    hub) allowed='hub|base|state|access|schedule' ;;
    tcp) allowed='tcp|base|state|hub|access' ;;
    http) allowed='http|base|state|hub|tcp|access|schedule' ;;
    lineshare) allowed='lineshare|base|state|hub|tcp' ;;
    router) allowed='router|base|state|hub|tcp' ;;
    mqtt) allowed='mqtt|base|state|hub|access|schedule' ;;
        access|schedule) allowed='access|schedule' ;;
        *) continue ;;
    esac
    while IFS= read -r hit; do
        used=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"service\/([a-z]+)\/.*/\1/' <<<"$hit")
        [[ "$used" =~ ^($allowed)$ ]] ||
            breach "$hit: service/$folder/ may not include service/$used/ (it is above it)"
    done < <(includes "service/($service_folders|access|schedule)/" "service/$folder")
done

[ "$status" -eq 0 ] && echo "layers: every arrow points one way"
exit "$status"
