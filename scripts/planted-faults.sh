#!/usr/bin/env bash
# Plants faults in session/, service/ (with the page) and files/ one at a time, the way a
# developer might make them, on a scratch copy of the tree, and runs the default suite after
# each: a fault that no test catches survives and is named at the end. Run by hand, not by CI;
# it takes a while (a build of the copy, then a rebuild and a run of the suite per fault).
#
#   scripts/planted-faults.sh [-j N] [--scratch DIR] [--list] [ID...]
#
# -j N           build and test jobs (default 8)
# --scratch DIR  the copy and its build; kept, and reused by the next run with the same DIR
#                (only what changed since is rebuilt). Without it a new one is made and removed.
# --list         the faults and what each does, nothing planted
# ID...          only these faults
#
# Exit status: 0 when every fault was caught, 1 when one survived or did not build, 2 on a
# usage error or when the suite fails without any fault.
set -euo pipefail
# Read whole before it runs: an edit of this file during a run changes nothing of the run.
{
jobs=8
scratch=""
list=0
only=()
while [ $# -gt 0 ]; do
    case "$1" in
        -j) jobs="$2"; shift 2 ;;
        -j*) jobs="${1#-j}"; shift ;;
        --scratch) scratch="$2"; shift 2 ;;
        --list) list=1; shift ;;
        -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "planted-faults: unknown option $1" >&2; exit 2 ;;
        *) only+=("$1"); shift ;;
    esac
done

# One fault a block: "@ ID FILE", "# what it does", "- the exact text", "+ its replacement".
# <NL> in a text is a line break; a text must occur exactly once in its file.
read -r -d '' FAULTS <<'TABLE' || true
@ read-route-any-output session/Session.cpp
# a read of one route is answered by a report of any output
-     if (kind == RequestKind::kReadRoute && request.output != index)
+     if (kind == RequestKind::kReadRoute && request.output < 0)
@ read-edid-any-input session/Session.cpp
# a read of an input's settings is answered by the settings of any input
-     if (kind == RequestKind::kReadEdid && request.input != index)
+     if (kind == RequestKind::kReadEdid && request.input < 0)
@ expire-a-tick-late session/Session.cpp
# a command times out only after its deadline, not at it
-     if (!m_inFlight || now < m_inFlight->deadline)
+     if (!m_inFlight || now <= m_inFlight->deadline)
@ silent-one-late session/Session.cpp
# the switch counts as not answering one unanswered command too late
-     if (++m_unanswered == kUnansweredLimit && m_state.answering) {
+     if (++m_unanswered == kUnansweredLimit + 1 && m_state.answering) {
@ refusal-ends-a-read session/Session.cpp
# a refusal ends the read in flight as well as a write
-             event.kind = EventKind::kRefused;<NL>            if (AwaitsAcknowledgement()) {
+             event.kind = EventKind::kRefused;<NL>            if (m_inFlight) {
@ resync-never-ends session/Session.cpp
# the answer to the read after a time-out does not end the resync
-             event.ticket = Answer(RequestKind::kReadRoutes);<NL>            m_resyncing = false;
+             event.ticket = Answer(RequestKind::kReadRoutes);
@ no-reread-before-write session/Session.cpp
# after a read that went unanswered during a resync, a write goes out unchecked
-     if (m_resyncing && m_queue.front().request.kind != RequestKind::kReadRoutes) {
+     if (m_resyncing && false) {
@ decoder-kept-over-reconnect session/Session.cpp
# a frame cut by a dropped line is finished by the bytes after the reconnect
-     m_decoder = ReplyDecoder();<NL>
+ <NL>
@ edid-kept-after-timeout session/Session.cpp
# settings whose write timed out are still believed
-             m_state.edid[m_inFlight->request.input].reset();
+             {}
@ input-out-of-range-kept session/Session.cpp
# a route report of input 5 is stored as a route
-         input >= 0 && input < kInputs ? std::optional(input) : std::nullopt;
+         input >= 0 && input <= kInputs ? std::optional(input) : std::nullopt;
@ delete-not-a-change service/http/HttpServer.cpp
# DELETE is not checked for its Origin
-     return method != http::verb::get && method != http::verb::head && method != http::verb::options;
+     return method != http::verb::get && method != http::verb::head &&<NL>           method != http::verb::options && method != http::verb::delete_;
@ post-not-a-change service/http/HttpServer.cpp
# POST is not checked for its Origin (the sign-in, reading the routes, applying a scene)
-     return method != http::verb::get && method != http::verb::head && method != http::verb::options;
+     return method != http::verb::get && method != http::verb::head &&<NL>           method != http::verb::options && method != http::verb::post;
@ bearer-guesses-not-slowed service/http/Security.cpp
# wrong tokens in requests are neither slowed nor logged, only sign-ins are
-     return Offered(Authorized(authorization, cookie), peer);
+     return Authorized(authorization, cookie) ? TokenCheck::kGood : TokenCheck::kWrong;
@ cookie-name-suffix service/http/Security.cpp
# any cookie whose name ends in korvex_token carries the token
-         if (equals != std::string_view::npos && pair.substr(0, equals) == kTokenCookie &&
+         if (equals != std::string_view::npos && pair.substr(0, equals).ends_with(kTokenCookie) &&
@ offline-is-500 service/http/Api.cpp
# a command while the switch is offline is a 500, not a 503
-             return http::status::service_unavailable;
+             return http::status::internal_server_error;
@ waiting-cap-one-more service/hub/Hub.cpp
# a client may have 17 requests waiting, one more than the cap
-     if (client.m_jobs.size() > kMaxWaitingRequests)
+     if (client.m_jobs.size() > kMaxWaitingRequests + 1)
@ poll-though-off service/hub/Hub.cpp
# --poll 0 still reads the routes every 10 s
-             (!state.answering || (m_options.poll.count() > 0 && idle)))
+             (!state.answering || idle))
@ poll-while-active service/hub/Hub.cpp
# the poll reads the routes while clients keep the line busy
-         const bool idle = !m_link.Busy() && m_clock.Now() - m_lastSubmit >= period;
+         const bool idle = !m_link.Busy();
@ silent-switch-never-probed service/hub/Hub.cpp
# a switch that stopped answering is not asked again by the poll either
-     else if (!state.answering && &client != m_poller.get())
+     else if (!state.answering)
@ gone-client-still-sent service/hub/Hub.cpp
# a command of a client that went away is sent all the same
-         if (m_link.Withdraw(client.m_ticket))
+         if (false)
@ route-set-goes-on-after-failure service/hub/Hub.cpp
# the routes after a refused one in a route set are still sent
-     if (outcome.kind != Outcome::kDone || ++job.next == job.commands.size()) {
+     if (++job.next == job.commands.size()) {
@ lock-ignored-by-owner-name service/hub/Hub.cpp
# an output locked by another owner is routed all the same
-         if ((outputs & (1U << i)) != 0 && !locks[i].empty() && locks[i] != owner)
+         if ((outputs & (1U << i)) != 0 && !locks[i].empty() && locks[i] == owner)
@ router-lock-shown-own-to-all service/router/VideohubBlocks.cpp
# a router client sees another address's lock as its own
-         case LockView::kOther:<NL>            return 'L';
+         case LockView::kOther:<NL>            return 'O';
@ history-keeps-one-more service/hub/History.cpp
# the history keeps 257 changes
-     if (m_changes.size() > kKeptChanges)
+     if (m_changes.size() > kKeptChanges + 1)
@ quiet-line-client-makes-room service/lineshare/LineShare.cpp
# at its cap the line share closes the client quiet longest for a newcomer
-     void Take(std::string_view bytes) override {
+     std::optional<Timer::TimePoint> IdleSince() const override { return Timer::TimePoint{}; }<NL>    void Take(std::string_view bytes) override {
@ quiet-router-client-makes-room service/router/VideohubFace.cpp
# at its cap the router face closes a client for a newcomer
-     void Take(std::string_view bytes) override {
+     std::optional<Timer::TimePoint> IdleSince() const override { return Timer::TimePoint{}; }<NL>    void Take(std::string_view bytes) override {
@ room-from-any-address service/tcp/TcpFace.cpp
# at an address's share, a connection of another address makes room
-             (!sameAddress || client->CountedAs() == countedAs)) {
+             true) {
@ full-refusal-uncounted service/tcp/TcpFace.cpp
# a newcomer refused at a cap is not counted in /metrics
-         m_hub.Counters().CountRefusedAtCap(m_limits.face);
+         {}
@ token-holder-makes-room service/http/HttpServer.cpp
# an HTTP client that showed the token may be closed to make room
-                     m_signedIn = true;<NL>                    break;
+                     break;
@ request-time-10s service/http/HttpServer.h
# a connection has 10 s, not 5, to send a whole request
- inline constexpr std::chrono::seconds kRequestTime{5};
+ inline constexpr std::chrono::seconds kRequestTime{10};
@ ipv6-by-address service/base/Address.cpp
# an IPv6 client counts by its whole address, not its /64
-     constexpr std::size_t kPrefixBytes = 8;
+     constexpr std::size_t kPrefixBytes = 16;
@ match-always-applied service/http/Api.cpp
# a match without apply=1 applies the set all the same
-     if (!apply)<NL>        return call.respond(std::move(answer));
+ 
@ match-fault-unnamed service/http/EdidUpload.cpp
# an EDID that cannot be read is refused without saying which
-         upload.problem = name + ": " + fault.what();
+         upload.problem = fault.what();
@ backoff-not-reset service/hub/SwitchConnection.cpp
# after a reconnect the pause before the next try goes on from where it was
-     m_reopen.Reset();<NL>    m_reportedDown = false;
+     m_reportedDown = false;
@ first-reopen-5s service/hub/SwitchConnection.cpp
# the first try again comes after 5 s, not 0.5 s
- constexpr std::chrono::milliseconds kFirstReopen{500};
+ constexpr std::chrono::milliseconds kFirstReopen{5000};
@ timeout-halved service/hub/SwitchConnection.cpp
# a command gives up after half its --timeout
-       m_session({timeout, true}),
+       m_session({timeout / 2, true}),
@ lost-wakeup-after-answer service/hub/SwitchConnection.cpp
# the next queued command is not sent when an answer ends the one in flight
-     }<NL>    Pump();<NL>    if (m_stopping && !m_session.Deadline() && m_device)
+     }<NL>    if (m_stopping && !m_session.Deadline() && m_device)
@ resume-repeats-last-event service/http/EventFeed.cpp
# a client that resumes gets the last event it saw again
-         if (kept.id > id)
+         if (kept.id >= id)
@ labels-state-before-write service/state/StateStore.cpp
# the labels change in memory though their file could not be written
-     WriteWhole(kLabelsFile, CompactJson(LabelsJson(labels)) + "\n");<NL>    m_labels = labels;
+     m_labels = labels;<NL>    WriteWhole(kLabelsFile, CompactJson(LabelsJson(labels)) + "\n");
@ stale-temporaries-kept service/state/StateStore.cpp
# what a killed write left is not cleared at the next start
-         for (const std::string& stale : files::RemoveStaleTemporaries(m_directory + "/" + file))
+         for (const std::string& stale : std::vector<std::string>{})
@ page-token-asked-once service/http/web/api.js
# the page asks for the token only when it loads, not when a tap meets a token read again
-   if (response.status === 401 && path !== 'session')
+   if (response.status === 401 && path === 'state')
@ page-service-away-unsaid service/http/web/main.js
# the page shows no banner while the service itself is away
-     setAway(error.status === 0);
+     setAway(false);
@ page-scene-failure-unsaid service/http/web/main.js
# a scene that fails leaves no message
-     view.say('scenes-msg', error.message);
+     view.say('scenes-msg', '');
@ page-read-failure-unsaid service/http/web/main.js
# "Read routes" that fails leaves no message
-     view.say('tools-msg', error.message);
+     view.say('tools-msg', '');
@ no-fsync-before-rename files/WholeFile.cpp
# the new text is renamed into place unsynced: a power cut can leave an empty file
-     if (fsync(fd) != 0) {
+     if (false) {
@ no-fsync-of-directory files/WholeFile.cpp
# the rename is not made to last: the directory is not synced
-         fsync(directory);
+         (void)directory;
TABLE

ids() { grep '^@ ' <<<"$FAULTS" | awk '{print $2}'; }
field() {  # ID KIND: the file, the description, the text or its replacement
    awk -v id="$1" -v kind="$2" '
        /^@ / { on = ($2 == id); if (on && kind == "file") print $3; next }
        on && substr($0, 1, 1) == kind { print substr($0, 3) }' <<<"$FAULTS"
}

if [ "$list" = 1 ]; then
    for id in $(ids); do
        printf '%-32s %-30s %s\n' "$id" "$(field "$id" file)" "$(field "$id" '#')"
    done
    exit 0
fi
if [ ${#only[@]} -eq 0 ]; then
    mapfile -t only < <(ids)
fi
for id in "${only[@]}"; do
    if [ -z "$(field "$id" file)" ]; then
        echo "planted-faults: no fault $id (--list shows them)" >&2
        exit 2
    fi
done

root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
remove_scratch=0
if [ -z "$scratch" ]; then
    scratch=$(mktemp -d /tmp/korvex-faults-XXXXXX)
    remove_scratch=1
fi
mkdir -p "$scratch/logs"
src="$scratch/src"
build="$src/build"
planted=""  # the file a fault is planted in, while it is
cleanup() {
    if [ -n "$planted" ]; then
        cp "$scratch/pristine" "$planted"
    fi
    if [ "$remove_scratch" = 1 ]; then
        rm -rf "$scratch"
    fi
}
trap cleanup EXIT

say() { printf '%s planted-faults: %s\n' "$(date +%H:%M:%S)" "$*"; }

# The tree as it is now, committed or not; the copy's own build is kept between runs. Only a
# file whose text differs is copied, and with the time of the copy: an old time stamp on a file
# that a planted fault had changed would let the build keep what it built from the fault.
say "copying $root to $src"
mkdir -p "$src"
incoming="$scratch/incoming"
rm -rf "$incoming"
# The files faults go into are built anew in any case: a run cut short may have left an object
# built from a fault behind a file that is back as it was.
for id in $(ids); do
    if [ -e "$src/$(field "$id" file)" ]; then
        touch "$src/$(field "$id" file)"
    fi
done
mkdir -p "$incoming"
tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$incoming" -xf -
(cd "$incoming" && find . -type f -print0) | while IFS= read -r -d '' file; do
    if ! cmp -s "$incoming/$file" "$src/$file"; then
        mkdir -p "$(dirname "$src/$file")"
        cp "$incoming/$file" "$src/$file"
    fi
done
rm -rf "$incoming"
if [ ! -f "$build/CMakeCache.txt" ]; then
    (cd "$src" && cmake --preset default >"$scratch/logs/configure.log" 2>&1)
fi

build_tree() {
    cmake --build "$build" -j"$jobs" >"$1" 2>&1
}

ctest_run() {
    QT_QPA_PLATFORM=offscreen timeout 1800 \
        ctest --test-dir "$build" -j"$jobs" --timeout 300 --output-on-failure "$@"
}

# The suite as CI runs it; each test is bounded and so is the whole run. What fails is run once
# more: a fault fails its test again, a test that failed by chance (the machine's load) does not.
run_suite() {
    ctest_run >"$1" 2>&1 && return 0
    failed_tests "$1" >"$1.first"
    [ -s "$1.first" ] || return 1
    ctest_run --rerun-failed >"$1.again" 2>&1 && return 0
    cp "$1.again" "$1"
    return 1
}

failed_tests() {
    sed -n '/The following tests FAILED:/,$p' "$1" | grep -E '^[[:space:]]+[0-9]+ - ' |
        sed -E 's/^[[:space:]]+[0-9]+ - ([^ ]+).*/\1/' | tr '\n' ' '
}

say "building the copy"
if ! build_tree "$scratch/logs/build.log"; then
    echo "planted-faults: the copy does not build; see $scratch/logs/build.log" >&2
    remove_scratch=0
    exit 2
fi
say "the suite without a fault"
if ! run_suite "$scratch/logs/clean.log"; then
    echo "planted-faults: the suite fails without a fault:" \
        "$(failed_tests "$scratch/logs/clean.log")" >&2
    echo "see $scratch/logs/clean.log" >&2
    remove_scratch=0
    exit 2
fi

survivors=()
unbuilt=()
caught=()
for id in "${only[@]}"; do
    file=$(field "$id" file)
    what=$(field "$id" '#')
    pristine="$scratch/pristine"
    cp "$src/$file" "$pristine"
    planted="$src/$file"
    if ! python3 - "$src/$file" "$(field "$id" -)" "$(field "$id" +)" <<'PLANT'; then
import sys
path, text, replacement = sys.argv[1], sys.argv[2], sys.argv[3]
text = text.replace("<NL>", "\n")
replacement = replacement.replace("<NL>", "\n")
source = open(path, encoding="utf-8").read()
if source.count(text) != 1:
    sys.exit(f"the text of the fault is in {path} {source.count(text)} times, not once")
open(path, "w", encoding="utf-8").write(source.replace(text, replacement))
PLANT
        say "$id: cannot be planted (the table is out of date)"
        unbuilt+=("$id")
        planted=""
        continue
    fi
    say "$id: $what"
    if ! build_tree "$scratch/logs/$id.build.log"; then
        say "$id: does not build"
        unbuilt+=("$id")
    elif run_suite "$scratch/logs/$id.log"; then
        say "$id: SURVIVED"
        survivors+=("$id")
    else
        by=$(failed_tests "$scratch/logs/$id.log")
        say "$id: caught by ${by:-the time limit of the suite}"
        caught+=("$id")
    fi
    # A new time stamp, so that the next build sees the file back as it was.
    cp "$pristine" "$src/$file"
    planted=""
done
build_tree "$scratch/logs/restore.log" || true

echo
echo "planted: ${#only[@]}; caught: ${#caught[@]}; survived: ${#survivors[@]};" \
    "not planted or built: ${#unbuilt[@]}"
for id in "${survivors[@]}"; do
    printf 'survived  %-32s %s\n' "$id" "$(field "$id" '#')"
done
for id in "${unbuilt[@]}"; do
    printf 'unbuilt   %-32s %s\n' "$id" "$(field "$id" '#')"
done
if [ ${#survivors[@]} -gt 0 ] || [ ${#unbuilt[@]} -gt 0 ]; then
    [ "$remove_scratch" = 1 ] && echo "logs: $scratch/logs (kept)"
    remove_scratch=0
    exit 1
fi
exit 0
}
