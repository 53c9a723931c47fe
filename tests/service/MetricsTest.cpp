// What korvexd counts for a monitor, as GET /metrics gives it: commands by kind and result (the
// session's own reads too), the answer times, reconnects, refusals and the clients of each face;
// the routes only while the switch is up; the locks, the build and the process.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "service/hub/Metrics.h"
#include "service/hub/ProcessMetrics.h"
#include "tests/service/HubRig.h"

namespace {

// What a request ended in does not matter here: what it changed does.
void Ignored(const service::Outcome& /*outcome*/) {}

using service::HubClient;
using service::Outcome;

// The sample lines of `text` that start with `prefix`.
std::vector<std::string> Samples(const std::string& text, const std::string& prefix) {
    // Matches at the start of a line and keeps the order of the text, so comparing with a list
    // checks the order as well. Comment lines such as "# TYPE" begin with # and aren't picked up
    // by a metric's name.
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix))
            found.push_back(line);
    }
    return found;
}

// The rig's `line` plays the switch: a test submits a command, then answers it, lets it time out
// or takes the line down. The text is made anew at each call of Has, so it shows the counts of
// that moment.
class MetricsTest : public testing::Test, public HubRig {
protected:
    bool Has(const std::string& sample) {
        const std::string text = hub->MetricsText();
        // The newlines on both sides demand a whole line: a sample ending in " 1" isn't found in
        // one ending in " 10".
        return text.find("\n" + sample + "\n") != std::string::npos;
    }
};

TEST_F(MetricsTest, CommandsAreCountedByKindAndResultAndAnsweredOnesTimed) {
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1", "127.0.0.1");
    const std::unique_ptr<HubClient> other =
        hub->Join(service::Face::kApi, "127.0.0.2", "127.0.0.2");
    // Each command gets its end before the next one is submitted: S0901L makes this one "done",
    // S0900L makes the next "refused", and the read after that times out.
    hub->Submit(*api, service::verb::Routes{{{1, 2}}}, Ignored);
    line.Answer("S0901L");
    hub->Submit(*api, service::verb::Routes{{{1, 3}}}, Ignored);
    line.Answer("S0900L");
    hub->Submit(*api, service::verb::ReadRoutes{}, Ignored);
    line.TimeOut();
    hub->Submit(*api, service::verb::Locks{{{2, service::LockAction::kLock}}}, Ignored);
    // A route set refused whole counts once.
    hub->Submit(*other, service::verb::Routes{{{2, 1}, {3, 1}}}, Ignored);
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="route",result="done"} 1)"));
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="route",result="refused"} 1)"));
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="route",result="locked"} 1)"));
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="read_routes",result="timed_out"} 1)"));
    // A kind and result that haven't occurred are shown at 0, so the series exists before its
    // first event.
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="apply_edid",result="done"} 0)"));
    // The two the switch answered; the one it did not has no answer time.
    EXPECT_TRUE(Has("korvex_command_duration_seconds_count 2"));
    EXPECT_TRUE(Has(R"(korvex_command_duration_seconds_bucket{le="+Inf"} 2)"));
    std::vector<std::string> bounds;
    for (const std::string& sample :
         Samples(hub->MetricsText(), "korvex_command_duration_seconds_bucket")) {
        // The mark le=" is four characters long, so `at` is the first character of the bound and
        // the second find stops at its closing quote: le="0.005" gives 0.005.
        const std::size_t at = sample.find("le=\"") + 4;
        bounds.push_back(sample.substr(at, sample.find('"', at) - at));
    }
    // The bounds are compared as text and in order, rising to +Inf, which takes in the answers
    // slower than 10 seconds.
    EXPECT_EQ(bounds, (std::vector<std::string>{"0.005", "0.01", "0.025", "0.05", "0.1", "0.25",
                                                "0.5", "1", "2.5", "5", "10", "+Inf"}));
}

TEST_F(MetricsTest, TheRoutesAreShownOnlyWhileTheSwitchIsUpAndAReconnectIsCounted) {
    EXPECT_TRUE(Has("korvex_switch_up 1"));
    // One sample per output, as the rig's connect read left them: each output on the input of its
    // own number.
    EXPECT_EQ(Samples(hub->MetricsText(), "korvex_route_input"),
              (std::vector<std::string>{
                  R"(korvex_route_input{output="1"} 1)", R"(korvex_route_input{output="2"} 2)",
                  R"(korvex_route_input{output="3"} 3)", R"(korvex_route_input{output="4"} 4)"}));
    // The rig's first connect is no reconnect, so the count starts at 0 and the line's return
    // below makes it 1.
    EXPECT_TRUE(Has("korvex_reconnects_total 0"));
    line.Down();
    EXPECT_TRUE(Has("korvex_switch_up 0"));
    // The samples are absent while the switch is down, not left at their last values, so a monitor
    // can't take an old route for a current one.
    EXPECT_EQ(Samples(hub->MetricsText(), "korvex_route_input"), std::vector<std::string>{});
    line.Up();
    // Answers the read which the session sends by itself when the line returns; the checks below
    // come after that answer.
    line.Answer("S0400010203L");
    EXPECT_TRUE(Has("korvex_switch_up 1"));
    EXPECT_TRUE(Has("korvex_reconnects_total 1"));
}

// The read the session makes by itself at each connect, and after a write that went unanswered,
// is a command sent like any other.
TEST_F(MetricsTest, TheSessionsOwnReadsAreCommandsToo) {
    // The rig's connect read.
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="read_routes",result="done"} 1)"));
    // The line's return sets off a read of the session's own, and letting it go unanswered makes
    // the one "timed_out" read.
    line.Down();
    line.Up();
    line.TimeOut();
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="read_routes",result="timed_out"} 1)"));
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1");
    // The route times out, which makes the session read the routes again. The answer goes to that
    // read: with the rig's connect read it brings "done" to 2, while the route itself stays
    // "timed_out".
    hub->Submit(*api, service::verb::Routes{{{1, 2}}}, Ignored);
    line.TimeOut();
    line.Answer("S0401010203L");
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="route",result="timed_out"} 1)"));
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="read_routes",result="done"} 2)"));
}

TEST_F(MetricsTest, RefusalsAreCountedByFaceAndReasonAndTheLocksShown) {
    // Three clients on three faces, so each refusal below can be told by its face label. The MQTT
    // client joins without an address.
    const std::unique_ptr<HubClient> holder =
        hub->Join(service::Face::kPage, "10.0.0.7", "10.0.0.7");
    const std::unique_ptr<HubClient> router =
        hub->Join(service::Face::kVideohub, "10.0.0.9", "10.0.0.9");
    const std::unique_ptr<HubClient> mqtt = hub->Join(service::Face::kMqtt);
    EXPECT_TRUE(Has(R"(korvex_output_locked{output="2"} 0)"));
    hub->Submit(*holder, service::verb::Locks{{{2, service::LockAction::kLock}}}, Ignored);
    EXPECT_TRUE(Has(R"(korvex_output_locked{output="1"} 0)"));
    EXPECT_TRUE(Has(R"(korvex_output_locked{output="2"} 1)"));
    hub->Submit(*router, service::verb::Routes{{{2, 1}}}, Ignored);
    // Empty until the callback runs, so an outcome that didn't arrive would fail the comparison
    // below as surely as a wrong one.
    std::optional<Outcome::Kind> unlock;
    EXPECT_FALSE(hub->Submit(*mqtt, service::verb::Locks{{{2, service::LockAction::kUnlock}}},
                             [&unlock](const Outcome& outcome) { unlock = outcome.kind; }));
    // Submit has already said no by returning false; the outcome is looked at after Settle, when
    // the callback has had its turn.
    Settle();
    EXPECT_EQ(unlock, Outcome::kLocked);
    // Busy: one in flight and 16 waiting already.
    for (std::size_t i = 0; i < service::kMaxWaitingRequests + 2; ++i)
        hub->Submit(*mqtt, service::verb::ReadRoutes{}, Ignored);
    // With a waiting limit of 16 the loop submits 18 reads: one in flight, 16 waiting and the last
    // refused as busy. Taking the line down now ends the 16 as "offline".
    line.Down();
    // Submitted with the line already down, so it is refused at once and gives the videohub face
    // its single "offline".
    hub->Submit(*router, service::verb::ReadRoutes{}, Ignored);
    // Counted directly on the counters, since no client in this test is turned away for want of
    // room.
    hub->Counters().CountRefusal(service::Face::kLine, service::Refusal::kFull);
    EXPECT_TRUE(Has(R"(korvex_refusals_total{face="videohub",reason="locked"} 1)"));
    EXPECT_TRUE(Has(R"(korvex_refusals_total{face="mqtt",reason="locked"} 1)"));
    EXPECT_TRUE(Has(R"(korvex_refusals_total{face="mqtt",reason="busy"} 1)"));
    // The 16 waiting were never sent when the line went; the one in flight was.
    EXPECT_TRUE(Has(R"(korvex_refusals_total{face="mqtt",reason="offline"} 16)"));
    EXPECT_TRUE(Has(R"(korvex_refusals_total{face="videohub",reason="offline"} 1)"));
    EXPECT_TRUE(Has(R"(korvex_refusals_total{face="line",reason="full"} 1)"));
    // Pairs of face and reason that haven't occurred are shown at 0.
    EXPECT_TRUE(Has(R"(korvex_refusals_total{face="api",reason="token"} 0)"));
    EXPECT_TRUE(Has(R"(korvex_refusals_total{face="page",reason="busy"} 0)"));
    // The service's own polls are no face.
    EXPECT_EQ(Samples(hub->MetricsText(), R"(korvex_refusals_total{face="poll")"),
              std::vector<std::string>{});
}

TEST_F(MetricsTest, TheBuildAndTheProcessAreShownAsClientLibrariesShowThem) {
    EXPECT_TRUE(Has(std::string(R"(korvex_build_info{version=")") + KORVEX_VERSION + "\"} 1"));
    // Taken once, so the type line and the sample of each family are judged in the same text.
    const std::string text = hub->MetricsText();
    for (const char* family : {"process_cpu_seconds_total", "process_resident_memory_bytes",
                               "process_virtual_memory_bytes", "process_start_time_seconds",
                               "process_open_fds", "process_max_fds"}) {
        SCOPED_TRACE(family);
        // The blank after the name keeps a longer name with the same beginning from matching.
        EXPECT_NE(text.find(std::string("\n# TYPE ") + family + " "), std::string::npos);
        // Exactly one sample, and without labels: the blank must follow the name directly.
        EXPECT_EQ(Samples(text, std::string(family) + " ").size(), 1U);
    }
    // Reads the test's own process, so the figures vary from run to run and just their lower
    // bounds can be checked.
    const std::optional<service::ProcessSample> process = service::ReadProcess();
    ASSERT_TRUE(process);
    EXPECT_GT(process->residentBytes, 0);
    EXPECT_GE(process->openFds, 3);  // standard input, output and error at least
    EXPECT_GE(process->maxFds, process->openFds);
}

// One stat line and what it must parse to; nullopt means that the line has to be refused as a
// whole.
struct StatCase {
    const char* name;
    std::string stat;
    std::optional<service::ProcessSample> expected;
};

TEST(ProcessStat, TheFieldsAreReadAfterTheNameWhateverItHolds) {
    // 100 ticks a second, pages of 4 KiB; booted 1000 s ago at the epoch's 1,700,000,000.
    const service::ProcessClocks clocks{100, 4096, 1'700'001'000, 1000};
    // Begins with the blank after the closing parenthesis, so a case can put its own number and
    // name in front. The value 18446744073709551615 is too large for a signed 64-bit integer,
    // which a reader must get past even though the sample doesn't use it.
    const std::string fields =
        " S 1 2 3 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 1 0 40000 12345678 300 "
        "18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 17 3 0 0 0 0 0\n";
    service::ProcessSample sample;
    // At 100 ticks a second, 300 ticks are 3 seconds.
    sample.cpuSeconds = 3;                // 250 + 50 ticks
    sample.residentBytes = 300.0 * 4096;  // 300 pages
    sample.virtualBytes = 12345678;
    // The start is 40000 ticks, or 400 seconds, after the boot; the boot is 1,700,001,000 - 1000 =
    // 1,700,000,000.
    sample.startTimeSeconds = 1'700'000'400;  // 400 s after the boot
    // The name may itself hold parentheses and blanks, so the fields start after the last closing
    // one: the first in "(k) (x) y)" would shift them. The short line ends after the 250, without
    // the second tick count, and in the last case the x stands where the 250 should.
    const std::vector<StatCase> cases = {
        {"a plain name", "4242 (korvexd)" + fields, sample},
        {"blanks and parentheses in the name", "4242 (k) (x) y)" + fields, sample},
        {"no name", "4242 korvexd S 1 2 3", std::nullopt},
        {"cut short", "4242 (korvexd) S 1 2 3 0 -1 4194560 100 0 0 0 250", std::nullopt},
        {"not a number", "4242 (korvexd) S 1 2 3 0 -1 4194560 100 0 0 0 x 50" + fields,
         std::nullopt},
    };
    for (const StatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<service::ProcessSample> read =
            service::ParseProcessStat(c.stat, clocks);
        // Has to stop the test on a mismatch, because the fields below are read through both
        // optionals.
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (!read)
            continue;
        EXPECT_DOUBLE_EQ(read->cpuSeconds, c.expected->cpuSeconds);
        EXPECT_DOUBLE_EQ(read->residentBytes, c.expected->residentBytes);
        EXPECT_DOUBLE_EQ(read->virtualBytes, c.expected->virtualBytes);
        EXPECT_DOUBLE_EQ(read->startTimeSeconds, c.expected->startTimeSeconds);
    }
}

TEST_F(MetricsTest, ClientsAreCountedByFaceAndTheServicesOwnPollIsNone) {
    // The clients are kept in variables to the end of the test, so they are still joined when the
    // samples are read.
    const std::unique_ptr<HubClient> line1 = hub->Join(service::Face::kLine, "127.0.0.1:40000");
    const std::unique_ptr<HubClient> line2 = hub->Join(service::Face::kLine, "127.0.0.1:40001");
    const std::unique_ptr<HubClient> page = hub->Join(service::Face::kPage, "10.0.0.7");
    // Adds to the dropped count alone: the line face still shows its two clients below.
    hub->Counters().CountDropped(service::Face::kLine);
    // The brace in the prefix keeps korvex_clients_dropped_total out. Faces without a client are
    // listed at 0, and the service's own poll has no entry.
    EXPECT_EQ(Samples(hub->MetricsText(), "korvex_clients{"),
              (std::vector<std::string>{
                  R"(korvex_clients{face="api"} 0)", R"(korvex_clients{face="events"} 0)",
                  R"(korvex_clients{face="group"} 0)", R"(korvex_clients{face="line"} 2)",
                  R"(korvex_clients{face="mqtt"} 0)", R"(korvex_clients{face="page"} 1)",
                  R"(korvex_clients{face="videohub"} 0)"}));
    EXPECT_TRUE(Has(R"(korvex_clients_dropped_total{face="line"} 1)"));
    EXPECT_TRUE(Has(R"(korvex_clients_dropped_total{face="events"} 0)"));
    // Without MQTT there is no MQTT series; with it, whether it is connected.
    EXPECT_EQ(Samples(hub->MetricsText(), "korvex_mqtt_connected"), std::vector<std::string>{});
    bool connected = true;
    // The callback refers to the local `connected` and is asked when the text is made, so changing
    // the variable is enough to turn the sample from 1 to 0.
    hub->Counters().WatchMqtt([&] { return connected; });
    EXPECT_TRUE(Has("korvex_mqtt_connected 1"));
    connected = false;
    EXPECT_TRUE(Has("korvex_mqtt_connected 0"));
}

}  // namespace
