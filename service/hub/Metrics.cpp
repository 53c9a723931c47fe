/*
 * Counts events as they happen and turns them into Prometheus text when asked. The constructor
 * sets the known command and refusal series to 0, the Count and Observe calls raise them, and Text
 * reads them together with the MetricsNow snapshot its caller passes in. The maps are keyed by the
 * label values themselves, so Text walks them without looking names up again, and their order
 * fixes the order of the output. There is no lock here: counting and Text must not run at the same
 * time.
 */
#include "service/hub/Metrics.h"

#include <charconv>
#include <cmath>

namespace service {
namespace {

// Each series of a labelled family is there from the start, at 0, so that a rate sees its
// first rise.
constexpr std::array kKinds{
    std::pair{session::RequestKind::kRoute, std::string_view("route")},
    std::pair{session::RequestKind::kReadRoutes, std::string_view("read_routes")},
    std::pair{session::RequestKind::kReadRoute, std::string_view("read_route")},
    std::pair{session::RequestKind::kReadEdid, std::string_view("read_edid")},
    std::pair{session::RequestKind::kApplyEdid, std::string_view("apply_edid")},
};
// The results a command is counted under. An outcome kind without a row has no name, and
// CountCommand would file it under an empty result label, so a kind that commands can newly end
// with needs its row here.
constexpr std::array kResults{
    std::pair{Outcome::kDone, std::string_view("done")},
    std::pair{Outcome::kRefused, std::string_view("refused")},
    std::pair{Outcome::kTimedOut, std::string_view("timed_out")},
    std::pair{Outcome::kOffline, std::string_view("offline")},
    std::pair{Outcome::kBusy, std::string_view("busy")},
    std::pair{Outcome::kLocked, std::string_view("locked")},
};
// Faces whose dropped-clients series is shown even before the first drop; Text fills in the zeros.
// Another face appears once CountDropped has been called for it.
constexpr std::array kDroppingFaces{Face::kEvents, Face::kLine, Face::kVideohub};
// Every value of Refusal has its row; a new one needs a row too, or its refusals share an empty
// reason label.
constexpr std::array kRefusals{
    std::pair{Refusal::kBusy, std::string_view("busy")},
    std::pair{Refusal::kLocked, std::string_view("locked")},
    std::pair{Refusal::kOffline, std::string_view("offline")},
    std::pair{Refusal::kFull, std::string_view("full")},
    std::pair{Refusal::kNotAllowed, std::string_view("not_allowed")},
    std::pair{Refusal::kToken, std::string_view("token")},
    std::pair{Refusal::kTooFast, std::string_view("too_fast")},
    std::pair{Refusal::kHost, std::string_view("host")},
    std::pair{Refusal::kOrigin, std::string_view("origin")},
};
// The refusals each face can make, there from the start; the hub's own (busy, locked, offline)
// for every face that asks it for the switch.
struct FaceRefusals {
    Face face;
    std::array<Refusal, 8> reasons;
    // How many of `reasons` are meant. The unused slots are zero-initialised, which reads as
    // kBusy, so they can't be told from a real entry. It must match the list: one too low leaves
    // the last reason without its starting 0.
    std::size_t count;
};
constexpr std::array kRefusalSeries{
    FaceRefusals{Face::kApi,
                 {Refusal::kBusy, Refusal::kLocked, Refusal::kOffline, Refusal::kFull,
                  Refusal::kToken, Refusal::kTooFast, Refusal::kHost, Refusal::kOrigin},
                 8},
    FaceRefusals{Face::kPage, {Refusal::kBusy, Refusal::kLocked, Refusal::kOffline}, 3},
    FaceRefusals{
        Face::kLine,
        {Refusal::kBusy, Refusal::kLocked, Refusal::kOffline, Refusal::kFull, Refusal::kNotAllowed},
        5},
    FaceRefusals{
        Face::kVideohub,
        {Refusal::kBusy, Refusal::kLocked, Refusal::kOffline, Refusal::kFull, Refusal::kNotAllowed},
        5},
    FaceRefusals{Face::kMqtt, {Refusal::kBusy, Refusal::kLocked, Refusal::kOffline}, 3},
};

// Searches the table from the front and gives an empty name when the key has no row. The view
// points at a string literal of the table, so it can serve as a map key for the life of the
// program without a copy.
template <class Table, class Key>
std::string_view NameOf(const Table& table, Key key) {
    for (const auto& [value, name] : table) {
        if (value == key)
            return name;
    }
    return {};
}

// The shortest text that reads back as the same double ("10", "0.005"), as the format has them.
std::string Number(double value) {
    // to_chars would write "inf", while the text format spells infinity with its sign and a
    // capital.
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // The shortest form of a double takes at most 24 characters, so 32 always hold it and the
    // error code needs no check.
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return {text.data(), end};
}

// Starts a metric family. It must come once per name, before that family's samples and with no
// other family between them. The help text goes out as it is, so it must hold no line break or
// backslash.
void Family(std::string& text, std::string_view name, std::string_view type,
            std::string_view help) {
    text.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Writes one sample line. `labels` comes ready-made without braces, as `output="2"` or several
// joined by commas; when it is empty the braces are left out as well.
void Sample(std::string& text, std::string_view name, std::string_view labels, double value) {
    text.append(name);
    if (!labels.empty())
        text.append("{").append(labels).append("}");
    text.append(" ").append(Number(value)).append("\n");
}

// A name people gave (a schedule's, with no control characters) as a label value.
std::string EscapedLabel(std::string_view value) {
    std::string escaped;
    for (const char c : value) {
        // A bare quote would end the label value early and a bare backslash would change the
        // character after it: `a"b` becomes `a\"b`.
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Label values here are the service's own words and digits: nothing to escape.
std::string Label(std::string_view name, std::string_view value) {
    return std::string(name) + "=\"" + std::string(value) + "\"";
}

}  // namespace

Metrics::Metrics()
    : m_startTime(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                      .count()) {
    // Every kind is paired with every result: 5 kinds by 6 results give 30 series at 0.
    for (const auto& [kind, kindName] : kKinds) {
        for (const auto& [result, resultName] : kResults)
            m_commands[{kindName, resultName}] = 0;
    }
    // Only the pairs listed for a face are seeded. Another pair still counts, since the map adds
    // it at its first refusal, but a rate then misses that first rise.
    for (const FaceRefusals& series : kRefusalSeries) {
        for (std::size_t i = 0; i < series.count; ++i)
            m_refusals[{FaceName(series.face), NameOf(kRefusals, series.reasons[i])}] = 0;
    }
}

void Metrics::CountRefusal(Face face, Refusal reason) {
    ++m_refusals[{FaceName(face), NameOf(kRefusals, reason)}];
}

// Translates the three outcomes that are also refusal reasons; other kinds are left uncounted
// here, so a caller may pass whatever outcome it has.
void Metrics::CountRefused(std::optional<Face> face, Outcome::Kind kind) {
    if (!face)
        return;
    if (kind == Outcome::kBusy)
        CountRefusal(*face, Refusal::kBusy);
    else if (kind == Outcome::kLocked)
        CountRefusal(*face, Refusal::kLocked);
    else if (kind == Outcome::kOffline)
        CountRefusal(*face, Refusal::kOffline);
}

void Metrics::CountCommand(session::RequestKind kind, Outcome::Kind result) {
    ++m_commands[{NameOf(kKinds, kind), NameOf(kResults, result)}];
}

// Raises only the first bucket whose bound holds the time, the bound itself included: 0.03 s goes
// to the 0.05 bucket alone. Text does the adding up. A time over 10 s lands in no bucket and is
// seen only in the count and the sum.
void Metrics::ObserveAnswer(std::chrono::steady_clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    for (std::size_t i = 0; i < kAnswerBuckets.size(); ++i) {
        if (seconds <= kAnswerBuckets[i]) {
            ++m_answers.buckets[i];
            break;
        }
    }
    ++m_answers.count;
    m_answers.sum += seconds;
}

std::string Metrics::Text(const MetricsNow& now) const {
    std::string text;
    Family(text, "korvex_switch_up", "gauge",
           "1 while the line to the switch is open and the switch answers, else 0.");
    Sample(text, "korvex_switch_up", {}, now.switchUp ? 1 : 0);

    Family(text, "korvex_route_input", "gauge",
           "The input (1 to 4) each output shows; only while the switch is up.");
    // While the switch is down the family keeps its heading but has no samples, and an output
    // whose route is not known is left out rather than shown as 0. Outputs and inputs are counted
    // from 0 in the snapshot and from 1 in the text: routes[1] holding 2 is written as output 2
    // showing input 3.
    if (now.switchUp) {
        for (std::size_t output = 0; output < now.routes.size(); ++output) {
            if (now.routes[output])
                Sample(text, "korvex_route_input", Label("output", std::to_string(output + 1)),
                       *now.routes[output] + 1);
        }
    }

    Family(text, "korvex_output_locked", "gauge",
           "1 while someone holds the lock of the output, else 0.");
    // Bit 0 stands for output 1: a mask of 2 gives output 2 the value 1 and the others 0.
    for (std::size_t output = 0; output < session::kOutputs; ++output)
        Sample(text, "korvex_output_locked", Label("output", std::to_string(output + 1)),
               (now.locked & (1U << output)) != 0 ? 1 : 0);

    Family(text, "korvex_commands_total", "counter",
           "Commands for the switch by kind and how they ended; a request refused before "
           "anything was sent counts once.");
    for (const auto& [key, count] : m_commands)
        Sample(text, "korvex_commands_total",
               Label("kind", key.first) + "," + Label("result", key.second),
               static_cast<double>(count));

    Family(text, "korvex_command_duration_seconds", "histogram",
           "The time from a command handed to the line to the switch's answer, waiting "
           "behind other clients' commands included.");
    // The format wants each bucket to include all smaller ones. With one answer of 0.03 s and one
    // of 12 s, the bounds up to 0.025 show 0, those from 0.05 to 10 show 1, and +Inf shows 2.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kAnswerBuckets.size(); ++i) {
        cumulative += m_answers.buckets[i];
        Sample(text, "korvex_command_duration_seconds_bucket",
               Label("le", Number(kAnswerBuckets[i])), static_cast<double>(cumulative));
    }
    // Taken from the count and not from the running sum, which lacks the answers slower than the
    // last bound. It must equal the _count sample below.
    Sample(text, "korvex_command_duration_seconds_bucket", Label("le", "+Inf"),
           static_cast<double>(m_answers.count));
    Sample(text, "korvex_command_duration_seconds_sum", {}, m_answers.sum);
    Sample(text, "korvex_command_duration_seconds_count", {}, static_cast<double>(m_answers.count));

    Family(text, "korvex_schedule_runs_total", "counter",
           "Runs of each schedule by how they ended: done, refused or missed.");
    // Nothing is seeded here: a schedule's series appears with its first counted run. The
    // schedule's name is the one label value people choose, hence the escaping.
    for (const auto& [key, count] : m_scheduleRuns)
        Sample(text, "korvex_schedule_runs_total",
               "schedule=\"" + EscapedLabel(key.first) + "\"," + Label("outcome", key.second),
               static_cast<double>(count));

    Family(text, "korvex_reconnects_total", "counter",
           "Times the line to the switch was opened again after it had been lost.");
    Sample(text, "korvex_reconnects_total", {}, static_cast<double>(m_reconnects));

    Family(text, "korvex_clients", "gauge", "Clients connected, by face.");
    // By name, as the other families have their labels.
    std::map<std::string_view, std::size_t> clients;
    // The index is the face's place in kFaceNames, which also sizes the snapshot's array, so both
    // have the same length.
    for (std::size_t face = 0; face < now.clients.size(); ++face)
        clients[kFaceNames[face]] = now.clients[face];
    for (const auto& [face, count] : clients)
        Sample(text, "korvex_clients", Label("face", face), static_cast<double>(count));

    Family(text, "korvex_clients_dropped_total", "counter",
           "Clients dropped for not taking what was sent to them, by face; an events stream "
           "is face \"events\".");
    // Text is const, so the zeros are added to a copy. try_emplace leaves a count that is already
    // there alone.
    std::map<std::string_view, std::uint64_t> dropped = m_dropped;
    for (const Face face : kDroppingFaces)
        dropped.try_emplace(FaceName(face), 0);
    for (const auto& [face, count] : dropped)
        Sample(text, "korvex_clients_dropped_total", Label("face", face),
               static_cast<double>(count));

    Family(text, "korvex_refusals_total", "counter",
           "Clients or their requests refused before anything went to the switch, by face and "
           "reason.");
    for (const auto& [key, count] : m_refusals)
        Sample(text, "korvex_refusals_total",
               Label("face", key.first) + "," + Label("reason", key.second),
               static_cast<double>(count));

    // Without a watcher the whole family is absent, so a monitor can tell MQTT being off from MQTT
    // being disconnected, which shows 0. The function runs during the scrape itself.
    if (m_mqttConnected) {
        Family(text, "korvex_mqtt_connected", "gauge",
               "1 while the MQTT broker has accepted korvexd, else 0.");
        Sample(text, "korvex_mqtt_connected", {}, m_mqttConnected() ? 1 : 0);
    }

    Family(text, "korvex_start_time_seconds", "gauge",
           "When korvexd started, in seconds since the Unix epoch.");
    Sample(text, "korvex_start_time_seconds", {}, m_startTime);

    Family(text, "korvex_build_info", "gauge", "1, with the version of korvexd as its label.");
    Sample(text, "korvex_build_info", Label("version", KORVEX_VERSION), 1);

    // When the process could not be sampled these families are left out altogether instead of
    // showing zeros.
    if (now.process) {
        const ProcessSample& process = *now.process;
        Family(text, "process_cpu_seconds_total", "counter",
               "Total user and system CPU time spent in seconds.");
        Sample(text, "process_cpu_seconds_total", {}, process.cpuSeconds);
        Family(text, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
        Sample(text, "process_resident_memory_bytes", {}, process.residentBytes);
        Family(text, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
        Sample(text, "process_virtual_memory_bytes", {}, process.virtualBytes);
        Family(text, "process_start_time_seconds", "gauge",
               "Start time of the process since unix epoch in seconds.");
        Sample(text, "process_start_time_seconds", {}, process.startTimeSeconds);
        Family(text, "process_open_fds", "gauge", "Number of open file descriptors.");
        Sample(text, "process_open_fds", {}, process.openFds);
        Family(text, "process_max_fds", "gauge", "Maximum number of open file descriptors.");
        Sample(text, "process_max_fds", {}, process.maxFds);
    }
    return text;
}

}  // namespace service
