// The session against a scripted switch: bytes in, frames out, and a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "edid/PortEdidConfig.h"
#include "protocol/CommandParser.h"
#include "protocol/ReplyDecoder.h"
#include "session/Session.h"

namespace {

using session::Clock;
using session::Event;
using session::EventKind;
using session::Request;
using session::RequestKind;
using namespace std::chrono_literals;

// One step of a script.
struct Step {
    // Each operation reads only some of the fields below: kDrop and kConnect read none, and
    // kWithdraw takes its ticket from bytes as decimal digits.
    enum Op {
        kSubmit,
        kSubmitBy,
        kSends,
        kFeed,
        kFeedBytewise,
        kWait,
        kDrop,
        kConnect,
        kWithdraw
    } op;
    std::string bytes;  // kSends: the frame the session writes next ("" for none); kFeed*: input
    std::optional<Request> request = std::nullopt;
    std::chrono::milliseconds wait{0};  // kWait; kSubmitBy: the time it has, from now
};

Step Submit(Request request) {
    return {Step::kSubmit, {}, std::move(request)};
}
// Submitted to be answered within `time` from now, time queued included.
Step SubmitBy(Request request, std::chrono::milliseconds time) {
    return {Step::kSubmitBy, {}, std::move(request), time};
}
// An empty frame is an assertion as well: the session has nothing it may send at this moment, for
// example because a command is still in flight.
Step Sends(std::string frame) {
    return {Step::kSends, std::move(frame)};
}
Step Feed(std::string bytes) {
    return {Step::kFeed, std::move(bytes)};
}
Step FeedBytewise(std::string bytes) {
    return {Step::kFeedBytewise, std::move(bytes)};
}
Step Wait(std::chrono::milliseconds wait) {
    return {Step::kWait, {}, std::nullopt, wait};
}
Step Drop() {
    return {Step::kDrop, {}};
}
Step Connect() {
    return {Step::kConnect, {}};
}
// Takes the request of the ticket out of the queue; records whether it was there.
Step Withdraw(session::Ticket ticket) {
    return {Step::kWithdraw, std::to_string(ticket)};
}

// An event as one line: kind, the ticket it ends, the reply, the outputs whose route changed.
std::string Shown(const Event& event) {
    // Indexed by the numeric value of the event's kind, so the twelve names must stand in the
    // order of the enumerators. A kind inserted in the middle would shift the names after it, and
    // one added at the end without a name here would read past the array.
    static constexpr const char* kNames[] = {"ack",   "refused", "routes",    "report",
                                             "edid",  "unknown", "timeout",   "offline",
                                             "noise", "silent",  "answering", "expired"};
    std::string text = kNames[static_cast<int>(event.kind)];
    // Ticket 0 marks an event that ends no command, so an unasked acknowledgement shows as "ack
    // S0901L" and one that answers the first command as "ack #1 S0901L".
    if (event.ticket != 0)
        text += " #" + std::to_string(event.ticket);
    if (!event.text.empty())
        text += " " + event.text;
    // Bit 0 is output 1: names here count from one, while requests and frames count from zero.
    // Request::Route(1, 2) sends SW 01 02L, its acknowledgement sets bit 1, and the line ends in
    // out2.
    for (int output = 0; output < 4; ++output) {
        if (event.routesChanged & (1u << output))
            text += " out" + std::to_string(output + 1);
    }
    return text;
}

// Runs a script against a session that is connected at the start; what the session made of it.
class ScriptRun {
public:
    // The defaults are eight seconds for a reply and no read of the routes on connecting, so a
    // script's first Sends sees its own command. The events of this first Connected() are not
    // recorded, unlike those of a kConnect step.
    explicit ScriptRun(session::Options options = {8000ms, false}) : m_session(options) {
        m_session.Connected();
    }

    void Run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            switch (step.op) {
                case Step::kSubmit:
                case Step::kSubmitBy: {
                    // The time becomes a fixed point on the clock at the moment of submitting.
                    // With 3000ms given and 2000ms spent in the queue, a command has 1000ms left
                    // for its reply, which is why that script times out after 999ms and 1ms more.
                    const std::optional<session::Ticket> ticket = m_session.Submit(
                        *step.request, step.op == Step::kSubmitBy ? std::optional(m_now + step.wait)
                                                                  : std::nullopt);
                    if (!ticket)
                        m_events.push_back("not queued");
                    break;
                }
                case Step::kSends:
                    // Asking is what puts a command in flight and starts its wait at m_now, so a
                    // script needs a Sends before a reply can end the command. A mismatch is only
                    // an EXPECT, and the rest of the script still runs.
                    EXPECT_EQ(m_session.NextToSend(m_now).value_or(""), step.bytes);
                    break;
                case Step::kFeed:
                    Record(m_session.Feed(step.bytes));
                    break;
                case Step::kFeedBytewise:
                    for (const char ch : step.bytes)
                        Record(m_session.Feed(std::string(1, ch)));
                    break;
                case Step::kWait:
                    // The clock moves before the session is asked what has expired, and a wait
                    // that ends exactly on the limit counts as expired: 7999ms gives no time-out,
                    // and 1ms more does.
                    m_now += step.wait;
                    Record(m_session.Expire(m_now));
                    break;
                case Step::kDrop:
                    Record(m_session.Disconnected());
                    break;
                case Step::kConnect:
                    Record(m_session.Connected());
                    break;
                case Step::kWithdraw:
                    m_events.push_back(m_session.Drop(std::stoull(step.bytes)) ? "dropped"
                                                                               : "not dropped");
                    break;
            }
        }
    }

    const std::vector<std::string>& Events() const { return m_events; }
    const session::SwitchState& State() const { return m_session.State(); }

private:
    void Record(const std::vector<Event>& events) {
        for (const Event& event : events)
            m_events.push_back(Shown(event));
    }

    session::Session m_session;
    // Starts at the clock's epoch and moves only in kWait steps, so eight seconds of waiting cost
    // the test no real time.
    Clock::time_point m_now{};
    std::vector<std::string> m_events;
};

struct ScriptCase {
    const char* name;
    std::vector<Step> steps;
    // Compared whole and in order, so an event too many fails the case as well. A frame shown here
    // need not have come from the switch: after an acknowledgement nobody waited for, the next
    // write is judged by a read back. Route(0, 2) answered with S0901L and read back as
    // S0400010203L has input 0 on output 0, so it ends as "refused #1 S0900L"; the S0901L itself
    // is shown without a ticket.
    std::vector<std::string> events;
};

PortEdidConfig DefaultSet() {
    PortEdidConfig config{};
    LoadDefaultEdid(config);
    return config;
}

// Frames carry two hex digits a byte. In SW 01 02L the first is the output and the second the
// input; S0203L reports input 3 on output 2, and S04 is followed by the inputs of all four
// outputs. S0901L is an acknowledgement and S0900L a refusal, and neither says which command it
// belongs to. Settings are addressed by input plus five: input 1 is read with SR 06 L and written
// with SW 06.
const std::vector<ScriptCase>& Scripts() {
    // Tickets count from 1 and include the reads the session queues itself, which is why numbers
    // seem to jump. Two writes take #1 and #2; when #1 times out, the session's own SR 04 L is #3
    // and goes out before #2. An acknowledgement that comes late then finds a read in flight,
    // which it cannot answer, and so does not end #2 by mistake.
    static const std::vector<ScriptCase> cases = {
        {"a route report in the middle of a wait is an event of its own",
         {Submit(Request::Route(1, 2)), Sends("SW 01 02L"), Feed("S0203L"), Sends(""),
          Feed("S0901L")},
         {"report S0203L out3", "ack #1 S0901L out2"}},
        {"a refusal ends the command and changes no route",
         {Submit(Request::Route(0, 3)), Sends("SW 00 03L"), Feed("S0900L"),
          Submit(Request::Route(0, 3)), Sends("SW 00 03L")},
         {"refused #1 S0900L"}},
        {"an answer for another input is passed over",
         {Submit(Request::ReadEdid(2)), Sends("SR 07 L"), Feed("S05023F6F103001020907L"),
          Feed("S0702L")},
         {"edid S05023F6F103001020907L", "edid #1 S0702L"}},
        {"noise and a frame split byte by byte",
         {Submit(Request::ReadRoutes()), Sends("SR 04 L"),
          FeedBytewise("\r\nOK S04 00 01\r\n02 03L")},
         {"noise \r\nOK ", "routes #1 S0400010203L out1 out2 out3 out4"}},
        {"a write's time-out ends its wait; the routes are read before the next command goes out",
         {Submit(Request::Route(0, 1)), Submit(Request::Route(1, 1)), Sends("SW 00 01L"), Sends(""),
          Wait(7999ms), Feed("xx"), Wait(1ms), Sends("SR 04 L"), Feed("S0400000000L"),
          Sends("SW 01 01L"), Feed("S0901L")},
         {"noise xx", "timeout #1", "routes #3 S0400000000L out1 out2 out3 out4",
          "ack #2 S0901L out2"}},
        {"a late acknowledgement of a write that timed out ends no other command",
         {Submit(Request::Route(0, 1)), Submit(Request::Route(1, 2)), Sends("SW 00 01L"),
          Wait(8000ms), Feed("S0901L"), Sends("SR 04 L"), Feed("S0901L"), Sends(""),
          Feed("S0401000203L"), Sends("SW 01 02L"), Feed("S0901L")},
         {"timeout #1", "ack S0901L", "ack S0901L", "routes #3 S0401000203L out1 out2 out3 out4",
          "ack #2 S0901L out2"}},
        {"a refusal during the read after a time-out ends no command",
         {Submit(Request::ApplyEdid(0, DefaultSet())), Submit(Request::Route(2, 2)),
          Sends("SW 05 00 3F 6F 10 30 01 00L"), Wait(8000ms), Sends("SR 04 L"), Feed("S0900L"),
          Feed("S0400010203L"), Sends("SW 02 02L"), Feed("S0900L")},
         {"timeout #1", "refused S0900L", "routes #3 S0400010203L out1 out2 out3 out4",
          "refused #2 S0900L"}},
        {"the read after a time-out that is not answered either is read again before a write",
         {Submit(Request::Route(0, 1)), Sends("SW 00 01L"), Wait(8000ms), Sends("SR 04 L"),
          Wait(8000ms), Sends(""), Submit(Request::Route(1, 1)), Sends("SR 04 L"), Feed("S0901L"),
          Feed("S0401010203L"), Sends("SW 01 01L"), Feed("S0901L")},
         {"timeout #1", "timeout #2", "ack S0901L", "routes #4 S0401010203L out1 out2 out3 out4",
          "ack #3 S0901L"}},
        {"reads that time out need no read of the routes after them",
         {Submit(Request::ReadEdid(1)), Submit(Request::Route(0, 0)), Sends("SR 06 L"),
          Wait(8000ms), Sends("SW 00 00L"), Feed("S0901L")},
         {"timeout #1", "ack #2 S0901L out1"}},
        {"commands unanswered in a row make the switch silent; its next reply brings it back",
         {Submit(Request::ReadRoutes()), Submit(Request::ReadRoutes()),
          Submit(Request::ReadRoutes()), Submit(Request::ReadRoutes()), Sends("SR 04 L"),
          Wait(8000ms), Sends("SR 04 L"), Wait(8000ms), Sends("SR 04 L"), Wait(8000ms),
          Sends("SR 04 L"), Feed("S0400010203L")},
         {"timeout #1", "timeout #2", "timeout #3", "silent", "answering",
          "routes #4 S0400010203L out1 out2 out3 out4"}},
        {"a reply in between starts the count again",
         {Submit(Request::ReadRoutes()), Submit(Request::ReadRoutes()),
          Submit(Request::ReadRoutes()), Sends("SR 04 L"), Wait(8000ms), Sends("SR 04 L"),
          Wait(8000ms), Feed("S0102L"), Sends("SR 04 L"), Wait(8000ms)},
         {"timeout #1", "timeout #2", "report S0102L out2", "timeout #3"}},
        {"a withdrawn request is never sent; one in flight cannot be withdrawn",
         {Submit(Request::Route(0, 1)), Submit(Request::Route(1, 1)), Submit(Request::Route(2, 1)),
          Sends("SW 00 01L"), Withdraw(1), Withdraw(2), Withdraw(2), Feed("S0901L"),
          Sends("SW 02 01L")},
         {"not dropped", "dropped", "not dropped", "ack #1 S0901L out1"}},
        {"a route report of an input the switch cannot have is dropped and answers no read",
         {Submit(Request::ReadRoutes()), Sends("SR 04 L"), Feed("S0400010203L"), Feed("S0107L"),
          Feed("S0204L"), Submit(Request::ReadRoutes()), Sends("SR 04 L"), Feed("S04FF010203L"),
          Sends(""), Feed("S0400010203L")},
         {"routes #1 S0400010203L out1 out2 out3 out4", "unknown S0107L", "unknown S0204L",
          "unknown S04FF010203L", "routes #2 S0400010203L"}},
        {"a queued command whose time runs out is never sent",
         {Submit(Request::Route(0, 1)), Sends("SW 00 01L"), SubmitBy(Request::Route(1, 1), 500ms),
          Wait(499ms), Wait(1ms), Feed("S0901L"), Sends("")},
         {"expired #2", "ack #1 S0901L out1"}},
        {"a command sent late has only what is left of its time",
         {Submit(Request::ReadRoutes()), Sends("SR 04 L"), SubmitBy(Request::Route(0, 1), 3000ms),
          Wait(2000ms), Feed("S0400010203L"), Sends("SW 00 01L"), Wait(999ms), Wait(1ms)},
         {"routes #1 S0400010203L out1 out2 out3 out4", "timeout #2"}},
        {"behind the read after a time-out of a mute switch, a command ends in its time unsent",
         {SubmitBy(Request::Route(0, 1), 500ms), Sends("SW 00 01L"), Wait(500ms), Sends("SR 04 L"),
          Wait(100ms), SubmitBy(Request::Route(1, 1), 500ms), Sends(""), Wait(500ms),
          Feed("S0400010203L"), Sends("")},
         {"timeout #1", "expired #3", "routes #2 S0400010203L out1 out2 out3 out4"}},
        {"after an acknowledgement with nothing in flight, the next write is read back",
         {Feed("S0901L"), Submit(Request::Route(0, 2)), Sends("SW 00 02L"), Feed("S0901L"),
          Sends("SR 04 L"), Feed("S0400010203L")},
         {"ack S0901L", "ack S0901L", "refused #1 S0900L out1 out2 out3 out4"}},
        {"writes are read back until one's reply agrees with what the switch did",
         {Feed("S0901L"), Submit(Request::Route(0, 2)), Submit(Request::Route(1, 1)),
          Submit(Request::Route(2, 0)), Sends("SW 00 02L"), Feed("S0901L"), Sends("SR 04 L"),
          Feed("S0400010203L"), Sends("SW 01 01L"), Feed("S0901L"), Sends("SR 04 L"),
          Feed("S0400010203L"), Sends("SW 02 00L"), Feed("S0901L")},
         {"ack S0901L", "ack S0901L", "refused #1 S0900L out1 out2 out3 out4", "ack S0901L",
          "ack #2 S0901L", "ack #3 S0901L out3"}},
        {"a refusal read back as done is done",
         {Feed("S0900L"), Submit(Request::Route(0, 3)), Sends("SW 00 03L"), Feed("S0900L"),
          Sends("SR 04 L"), Feed("S0403010203L")},
         {"refused S0900L", "refused S0900L", "ack #1 S0901L out1 out2 out3 out4"}},
        {"settings written out of step are read back",
         {Feed("S0901L"), Submit(Request::ApplyEdid(1, DefaultSet())),
          Sends("SW 06 00 3F 6F 10 30 01 00L"), Feed("S0901L"), Sends("SR 06 L"),
          Feed("S06023F6F103001020907L")},
         {"ack S0901L", "ack S0901L", "refused #1 S0900L"}},
        {"a write whose read back goes unanswered is read again before anything else",
         {Feed("S0901L"), Submit(Request::Route(0, 1)), Submit(Request::Route(1, 1)),
          Sends("SW 00 01L"), Feed("S0901L"), Withdraw(1), Sends("SR 04 L"), Wait(8000ms),
          Sends("SR 04 L"), Feed("S0401010203L"), Sends("SW 01 01L")},
         {"ack S0901L", "ack S0901L", "not dropped", "timeout #1",
          "routes #3 S0401010203L out1 out2 out3 out4"}},
        {"an acknowledgement nobody waits for ends nothing",
         {Feed("S0901L"), Submit(Request::ReadRoutes()), Sends("SR 04 L"), Feed("S0901L"),
          Feed("S0403030303L")},
         {"ack S0901L", "ack S0901L", "routes #1 S0403030303L out1 out2 out3 out4"}},
        {"a dropped line ends every command, and none is taken until it is back",
         {Submit(Request::Route(0, 1)), Submit(Request::ReadRoutes()), Sends("SW 00 01L"), Drop(),
          Submit(Request::ReadRoutes()), Sends(""), Connect(), Submit(Request::ReadRoutes()),
          Sends("SR 04 L")},
         {"offline #1", "offline #2", "not queued"}},
        {"a frame cut by a dropped line does not end in the next one",
         {Submit(Request::ReadRoutes()), Sends("SR 04 L"), Feed("S0901"), Drop(), Connect(),
          Submit(Request::Route(0, 0)), Sends("SW 00 00L"), Feed("L"), Feed("S0901L")},
         {"offline #1", "noise L", "ack #2 S0901L out1"}},
    };
    return cases;
}

TEST(Session, ScriptedExchanges) {
    for (const ScriptCase& c : Scripts()) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so tickets start at 1 again and nothing known or queued
        // leaks from one script into the next.
        ScriptRun run;
        run.Run(c.steps);
        EXPECT_EQ(run.Events(), c.events);
    }
}

// A command of each kind in flight, and a reply that does not answer it arriving first: that reply
// ends no command and keeps the next one back; only the command's own answer ends it.
struct InFlightKind {
    const char* name;
    Request request;
    std::string answer;
    const char* shown;  // the kind of event of the answer
    // The replies below that would answer this command: not replies in between for it.
    std::vector<std::string> alsoAnswers;
};

struct InBetween {
    const char* name;
    std::string bytes;
    std::vector<std::string> shown;  // its events: none of them ends a command
};

// Goes through the text parser: output 1 becomes SR 01 L. The output must be 0 to 3, since SR 04 L
// is the read of all routes. If the parser yields no request, the expectation fails and a read of
// all routes stands in, so the caller never touches an empty optional.
Request ReadOneRoute(int output) {
    const std::optional<Request> request =
        Request::FromCommand(ParseCommand("SR 0" + std::to_string(output) + " L"));
    EXPECT_TRUE(request);
    return request.value_or(Request::ReadRoutes());
}

TEST(Session, OnlyItsOwnAnswerEndsACommandOfAnyKind) {
    // Both writes list S0901L and S0900L, because these replies name no command and would end
    // either of them. The read of one route lists nothing: S0400000000L does carry that route, but
    // it is not taken as the answer.
    const InFlightKind kinds[] = {
        {"a route", Request::Route(1, 2), "S0901L", "ack", {"S0901L", "S0900L"}},
        {"a read of the routes", Request::ReadRoutes(), "S0403020100L", "routes", {"S0400000000L"}},
        {"a read of one route", ReadOneRoute(1), "S0100L", "report", {}},
        {"a read of an input's settings",
         Request::ReadEdid(2),
         "S07023F6F103001020907L",
         "edid",
         {}},
        {"settings applied",
         Request::ApplyEdid(2, DefaultSet()),
         "S0901L",
         "ack",
         {"S0901L", "S0900L"}},
    };
    const InBetween others[] = {
        {"a front-panel report of another output", "S0203L", {"report S0203L out3"}},
        {"another output's route, as a late answer", "S0300L", {"report S0300L out4"}},
        {"all four routes, unasked", "S0400000000L", {"routes S0400000000L out1 out2 out3 out4"}},
        {"another input's settings, as a late answer",
         "S05023F6F103001020907L",
         {"edid S05023F6F103001020907L"}},
        {"an acknowledgement of a write that timed out", "S0901L", {"ack S0901L"}},
        {"a refusal nobody waits for", "S0900L", {"refused S0900L"}},
        {"a reply of a type the switch does not send", "S0A01L", {"unknown S0A01L"}},
        {"noise, then a report cut in two", "OK\r\nS02", {}},
    };
    for (const InFlightKind& kind : kinds) {
        for (const InBetween& other : others) {
            if (std::find(kind.alsoAnswers.begin(), kind.alsoAnswers.end(), other.bytes) !=
                kind.alsoAnswers.end())
                continue;
            SCOPED_TRACE(std::string(kind.name) + ", then " + other.name);
            ScriptRun run;
            // The routes known beforehand, so that a report changes them whatever its input.
            run.Run({Submit(Request::ReadRoutes()), Sends("SR 04 L"), Feed("S0401010101L")});
            // Events pile up over the calls of Run, so this count marks where those of the reply
            // in between begin. The read above took ticket 1; the command under test is #2 and the
            // route queued behind it #3.
            const std::size_t known = run.Events().size();
            run.Run({Submit(kind.request), Submit(Request::Route(3, 3)), Sends(kind.request.frame),
                     Feed(other.bytes), Sends("")});
            std::vector<std::string> between(run.Events().begin() + known, run.Events().end());
            EXPECT_EQ(between, other.shown);
            // Completes the frame that the last entry left cut in two, and otherwise feeds
            // nothing. That report and the noise before it add events of their own, which is why
            // the answer is looked up from the end of the list.
            run.Run({Feed(other.bytes.ends_with("S02") ? "03L" : ""), Feed(kind.answer),
                     Sends("SW 03 03L"), Feed("S0901L")});
            const std::vector<std::string>& all = run.Events();
            ASSERT_GE(all.size(), 2u);
            // The command's own answer ends it, and the one queued behind goes out.
            const std::string& answer = all[all.size() - 2];
            // Only the start is compared, as the outputs that follow depend on what was known.
            // S0403020100L after S0401010101L changes outputs 1, 2 and 4; if S0203L came in
            // between, output 3 goes from 3 back to 1 and is listed too.
            EXPECT_TRUE(answer.starts_with(std::string(kind.shown) + " #2 " + kind.answer))
                << answer;
            // No reply above leaves output 4 on input 3, so this route is a change in each pairing
            // and out4 is always shown.
            EXPECT_EQ(all.back(), "ack #3 S0901L out4");
        }
    }
}

// What the session knows at the end of a script: acknowledged routes and settings, reports, and
// nothing from a refused or unanswered command.
TEST(Session, StateFollowsWhatTheSwitchSaidAndDid) {
    ScriptRun run;
    run.Run({Submit(Request::Route(0, 2)), Sends("SW 00 02L"), Feed("S0901L"),
             Submit(Request::Route(1, 3)), Sends("SW 01 03L"), Feed("S0900L"),
             Submit(Request::ApplyEdid(3, DefaultSet())), Sends("SW 08 00 3F 6F 10 30 01 00L"),
             Feed("S0901L"), Feed("S0301L"), Submit(Request::ReadEdid(1)), Sends("SR 06 L"),
             Wait(8000ms)});
    const session::SwitchState& state = run.State();
    EXPECT_EQ(state.routes[0], 2);
    // Empty, not 0, because 0 is a real input. Nothing was known of this output before, and a
    // refusal teaches the session nothing about it.
    EXPECT_EQ(state.routes[1], std::nullopt);
    EXPECT_EQ(state.routes[3], 1);
    EXPECT_EQ(state.edid[3], DefaultSet());
    EXPECT_EQ(state.edid[1], std::nullopt);
}

// A route report names one of the four inputs, or no input the switch has: then it is no
// report at all, and the route stays what it was, whatever the byte was.
TEST(Session, OnlyTheFourInputsAreRoutes) {
    // The second value is the route expected of output 2, which the script first sets to input 1:
    // a rejected report leaves that 1. The bytes 80 and FF would be negative in a signed char, so
    // a check against the upper limit alone would let them through.
    const std::pair<const char*, std::optional<std::int32_t>> reports[] = {
        {"S0200L", 0}, {"S0203L", 3}, {"S0204L", 1}, {"S0205L", 1},
        {"S027FL", 1}, {"S0280L", 1}, {"S02FFL", 1},
    };
    for (const auto& [report, route] : reports) {
        SCOPED_TRACE(report);
        ScriptRun run;
        run.Run(
            {Submit(Request::ReadRoutes()), Sends("SR 04 L"), Feed("S0401010101L"), Feed(report)});
        EXPECT_EQ(run.State().routes[2], route);
    }
}

// Settings written without an answer may or may not be in the switch: they are known no more,
// and those of the other inputs stay as they were.
TEST(Session, SettingsWhoseWriteWentUnansweredAreNoLongerKnown) {
    PortEdidConfig other = DefaultSet();
    // Made different from the set already acknowledged, so the new write is a real change. After
    // its time-out the old set and the new one are both possible, and keeping either would claim
    // what the switch has not confirmed.
    other.nEdidMode = kEdidModePc;
    ScriptRun run;
    run.Run({Submit(Request::ApplyEdid(1, DefaultSet())), Sends("SW 06 00 3F 6F 10 30 01 00L"),
             Feed("S0901L"), Submit(Request::ApplyEdid(2, DefaultSet())),
             Sends("SW 07 00 3F 6F 10 30 01 00L"), Feed("S0901L")});
    ASSERT_EQ(run.State().edid[2], DefaultSet());
    run.Run({Submit(Request::ApplyEdid(2, other)), Sends(Request::ApplyEdid(2, other).frame),
             Wait(8000ms)});
    EXPECT_EQ(run.State().edid[2], std::nullopt);
    EXPECT_EQ(run.State().edid[1], DefaultSet());
}

// Every connect starts with a read of the routes, before what was queued since.
TEST(Session, EachConnectReadsTheRoutesFirst) {
    // The second option makes Connected() queue a read of the routes. The constructor's connect
    // therefore takes ticket 1 before the script starts, the submitted route is #2 and the read
    // after reconnecting is #3.
    ScriptRun run({8000ms, true});
    run.Run({Submit(Request::Route(2, 0)), Sends("SR 04 L"), Feed("S0400010203L"),
             Sends("SW 02 00L"), Feed("S0901L"), Drop(), Connect(), Sends("SR 04 L"),
             Feed("S0401010203L")});
    // The last line lists output 1, which went from 0 to 1, and output 3, which the second command
    // had moved to input 0 and the read finds at 2 again. Dropping the line with nothing queued
    // adds no event.
    EXPECT_EQ(run.Events(),
              (std::vector<std::string>{"routes #1 S0400010203L out1 out2 out3 out4",
                                        "ack #2 S0901L out3", "routes #3 S0401010203L out1 out3"}));
}

// Two sessions in one process keep their own decoder and state, and the window's process-wide
// decoder is not touched by either.
TEST(Session, TwoSessionsDoNotMeet) {
    session::Session a({8000ms, false});
    session::Session b({8000ms, false});
    a.Connected();
    b.Connected();
    const Clock::time_point now{};
    ASSERT_TRUE(b.Submit(Request::Route(3, 3)));
    ASSERT_EQ(b.NextToSend(now), "SW 03 03L");
    // Both frames are cut in half and their pieces interleaved. With a shared decoder the second S
    // would disturb the first frame, and the tails 02L and 01L could not both find their
    // beginnings.
    EXPECT_TRUE(a.Feed("S01").empty());
    EXPECT_TRUE(b.Feed("S09").empty());
    const std::vector<Event> fromA = a.Feed("02L");
    const std::vector<Event> fromB = b.Feed("01L");
    ASSERT_EQ(fromA.size(), 1u);
    ASSERT_EQ(fromB.size(), 1u);
    EXPECT_EQ(Shown(fromA[0]), "report S0102L out2");
    EXPECT_EQ(Shown(fromB[0]), "ack #1 S0901L out4");
    EXPECT_EQ(a.State().routes[3], std::nullopt);
    EXPECT_EQ(b.State().routes[1], std::nullopt);
    EXPECT_EQ(g_nRxState, RX_IDLE);
    EXPECT_EQ(g_RxBuf[0], 0);
}

// A line that babbles without end keeps a bounded record of it.
TEST(Session, NoiseIsKeptWithinABound) {
    ScriptRun run;
    // The dots come in one piece and must give one noise event, not one for each character, and
    // the frame after them must still be decoded. The limit of 300 is on the shown line, its
    // leading word included.
    run.Run({Feed(std::string(100'000, '.')), Feed("S0100L")});
    ASSERT_EQ(run.Events().size(), 2u);
    EXPECT_LT(run.Events()[0].size(), 300u);
    EXPECT_TRUE(run.Events()[0].ends_with("...")) << run.Events()[0];
}

struct CommandCase {
    const char* text;
    std::optional<RequestKind> kind;  // nullopt: never sent
    // Output and input are compared only for a command that is taken, and the one its kind does
    // not use is 0. SR 08 L, for example, reads the settings of input 3, as 8 less 5 is 3, and has
    // no output.
    int output;
    int input;
};

// What another program's commands become: what the switch knows is queued as written, the rest
// never reaches it.
TEST(Request, CommandsOfOtherProgramsAreTakenOnlyWhenTheSwitchKnowsThem) {
    // The rejected rows each break a rule: input 4, a byte too many, address 9 beyond the last
    // input, a route write to address 4, which can only be read, a settings byte of 04 where 02 is
    // taken, a settings write cut short, and lower-case letters.
    const CommandCase cases[] = {
        {"SW 02 01L", RequestKind::kRoute, 2, 1},
        {"SW 02 04L", std::nullopt, 0, 0},
        {"SW 02 01 01L", std::nullopt, 0, 0},
        {"SR 04 L", RequestKind::kReadRoutes, 0, 0},
        {"SR 03 L", RequestKind::kReadRoute, 3, 0},
        {"SR 08 L", RequestKind::kReadEdid, 0, 3},
        {"SR 09 L", std::nullopt, 0, 0},
        {"SW 04 00L", std::nullopt, 0, 0},
        {"SW 06 02 3F 6F 10 30 01 02 0907L", RequestKind::kApplyEdid, 0, 1},
        {"SW 06 02 3F 6F 10 30 01 04 0907L", std::nullopt, 0, 0},
        {"SW 06 02 3F 6F 10 30L", std::nullopt, 0, 0},
        {"sr 04 l", std::nullopt, 0, 0},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Request> request = Request::FromCommand(ParseCommand(c.text));
        // Has to be an ASSERT: past this line either both are empty or both hold a value, and
        // c.kind is dereferenced on the strength of that.
        ASSERT_EQ(request.has_value(), c.kind.has_value());
        if (!request)
            continue;
        EXPECT_EQ(request->kind, *c.kind);
        EXPECT_EQ(request->frame, c.text);
        EXPECT_EQ(request->output, c.output);
        EXPECT_EQ(request->input, c.input);
    }
    const std::optional<Request> apply =
        Request::FromCommand(ParseCommand("SW 06 02 3F 6F 10 30 01 02 0907L"));
    ASSERT_TRUE(apply);
    EXPECT_EQ(apply->edid.nEdidMode, kEdidModePc);
    EXPECT_EQ(apply->edid.nAudioFormat[0], 1);
    EXPECT_EQ(apply->edid.nAudioChannels[0], 1);
}

}  // namespace
