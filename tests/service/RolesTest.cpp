// Who may do what, against the service in-process: every row of the roles' table for each role
// over HTTP, nothing sent or stored after a refusal, what the state and the history say of the
// caller, the tokens read again with one taken out (requests and an open events stream), and
// read-only networks on the router face and the line share.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/TempFolder.h"
#include "support/VideohubClient.h"
#include "tests/service/HttpClient.h"
#include "tests/service/InProcessService.h"
#include "tests/service/PlainSocket.h"

namespace {

using namespace std::chrono_literals;
using serial::UniqueFd;

// Replaces the whole file. The stream is a temporary, so it is flushed and closed at the end of
// the statement, before a service started or reloaded next reads the file.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

// One token of each role, in the order of the table's columns.
enum Column { kMetrics, kView, kControl, kScoped, kAdmin, kColumns };
// This array and the two below are indexed by Column, so a new role needs its entry at the same
// place in each of them and in every row's `allowed`.
constexpr const char* kSecrets[kColumns] = {"m3trics-T0ken-aa11", "v1ew-T0ken-bb22-xyz",
                                            "c0ntrol-T0ken-cc33", "wa11-T0ken-dd44-xyz",
                                            "adm1n-T0ken-ee55-xyz"};
// These names come back in refusals, in the state's "access" and in the history's "by".
constexpr const char* kNames[kColumns] = {"dash", "lobby", "tech", "wall-12", "boss"};
// Roles as the tokens file spells them; "control:1,2" may control outputs 1 and 2 only.
constexpr const char* kRoles[kColumns] = {"metrics", "view", "control", "control:1,2", "admin"};

// Writes one line of name, role and secret for each column given, after a comment and an empty
// line that the service has to skip. Leaving a column out is how a test takes its token away.
std::string TokensText(const std::vector<Column>& columns) {
    std::string text = "# who may do what\n\n";
    for (const Column column : columns)
        text += std::string(kNames[column]) + " " + kRoles[column] + " " + kSecrets[column] + "\n";
    return text;
}

Headers Bearer(Column column) {
    return {{"Authorization", std::string("Bearer ") + kSecrets[column]}};
}

// The tokens file and the state the service starts with, made before it.
struct StartFiles {
    // The members below are initialised before this body runs, so both folders exist when the
    // files are written.
    StartFiles() {
        WriteFile(tokens, TokensText({kMetrics, kView, kControl, kScoped, kAdmin}));
        // A scene of outputs 1 and 2 only, and one that reaches output 3 too.
        WriteFile(state / "scenes.json", R"({"Mine": {"1": 2, "2": 2}, "Both": {"1": 1, "3": 1}})");
    }
    // Has to stay above `tokens`, whose path is built from it.
    TempFolder dir{"korvexd-roles"};
    TempFolder state{"korvexd-roles-state"};
    const std::string tokens = dir / "tokens";
};

// Runs the service with one token of each role and plays the switch for it. Requests go through
// Ask(), and Sent() shows what reached the switch.
class RolesTest : public testing::Test {
protected:
    // A request of `column`'s token; the switch acknowledges whatever it is sent meanwhile.
    HttpReply Ask(Column column, const std::string& method, const std::string& target,
                  const std::string& body = {}) {
        // The request blocks until its reply, and the reply may depend on an answer from the
        // switch, which this thread has to give. The captured references stay valid because the
        // function does not return before the reply is there.
        std::future<HttpReply> reply = std::async(std::launch::async, [&] {
            return Http(service.HttpPort(), method, target, body, Bearer(column));
        });
        // Looks every 5 ms for a command in flight. A read ("SR") is answered with the routes,
        // anything else with an acknowledgement; a refused request puts nothing in flight, so the
        // loop just waits for its reply.
        while (reply.wait_for(5ms) != std::future_status::ready) {
            service.Run([&] {
                FakeSwitch& line = service.Switch();
                if (!line.InFlight().empty())
                    line.Answer(line.InFlight().starts_with("SR") ? "S0400010203L" : "S0901L");
            });
        }
        return reply.get();
    }
    std::vector<std::string> Sent() {
        return service.Run([this] { return service.Switch().Sent(); });
    }

    // Has to be declared before `service`: the options are filled from these paths while the
    // service is constructed, and the files are removed only after it is destroyed.
    StartFiles m_files;
    InProcessService service{[this](service::ServiceOptions& options) {
        options.tokensFile = m_files.tokens;
        options.stateDir = m_files.state.Path();
    }};
};

struct RoleRow {
    const char* method;
    const char* target;
    const char* body;
    // By column: whether the role may; and, when it may not, what the refusal says.
    bool allowed[kColumns];
    // A part of the error text. It stops before the output's number where roles can fail on
    // different outputs: of {"1": 3, "3": 1}, control:1,2 lacks only output 3, while view may
    // route neither.
    const char* refused;
};

// All rows run in order against one service, so what an allowed request changes is still there for
// later columns and rows. The checks after the loop rely on that.
TEST_F(RolesTest, EachRowOfTheTableHoldsForEveryRoleAndARefusalSendsAndStoresNothing) {
    const RoleRow rows[] = {
        {"GET", "/metrics", "", {true, true, true, true, true}, ""},
        {"GET",
         "/api/v1/state",
         "",
         {false, true, true, true, true},
         "may not read anything but the metrics"},
        {"GET",
         "/api/v1/history",
         "",
         {false, true, true, true, true},
         "may not read anything but the metrics"},
        {"GET",
         "/api/v1/openapi.json",
         "",
         {false, true, true, true, true},
         "may not read anything but the metrics"},
        {"PUT",
         "/api/v1/routes",
         R"({"1": 2})",
         {false, false, true, true, true},
         "may not route output"},
        {"PUT",
         "/api/v1/routes",
         R"({"1": 3, "3": 1})",
         {false, false, true, false, true},
         "may not route output"},
        {"POST",
         "/api/v1/routes/read",
         "",
         {false, false, true, true, true},
         "may not read the routes from the switch"},
        {"POST",
         "/api/v1/scenes/Mine/apply",
         "",
         {false, false, true, true, true},
         "may not apply a scene that routes output"},
        {"POST",
         "/api/v1/scenes/Both/apply",
         "",
         {false, false, true, false, true},
         "may not apply a scene that routes output"},
        {"PUT",
         "/api/v1/locks",
         R"({"2": "lock"})",
         {false, false, true, true, true},
         "may not lock output 2"},
        {"PUT",
         "/api/v1/locks",
         R"({"2": "unlock"})",
         {false, false, true, true, true},
         "may not unlock output 2"},
        {"PUT",
         "/api/v1/locks",
         R"({"1": "lock", "4": "lock"})",
         {false, false, true, false, true},
         "may not lock output"},
        {"PUT",
         "/api/v1/locks",
         R"({"1": "force"})",
         {false, false, false, false, true},
         "may not force unlock output 1"},
        {"PUT",
         "/api/v1/labels",
         R"({"outputs": {"1": "Projector"}})",
         {false, false, false, false, true},
         "may not change the labels"},
        {"PUT",
         "/api/v1/scenes/New",
         R"({"1": 1})",
         {false, false, false, false, true},
         "may not store or delete scenes"},
        {"DELETE",
         "/api/v1/scenes/New",
         "",
         {false, false, false, false, true},
         "may not store or delete scenes"},
        {"PUT",
         "/api/v1/edid/1",
         R"({"mode": "copy", "copy_source": 1})",
         {false, false, false, false, true},
         "may not apply EDID settings"},
    };
    for (const RoleRow& row : rows) {
        for (int column = 0; column < kColumns; ++column) {
            SCOPED_TRACE(std::string(row.method) + " " + row.target + " " + row.body + " as " +
                         kRoles[column]);
            // Taken anew for each request, since the allowed ones before it may have added
            // commands.
            const std::size_t sent = Sent().size();
            const HttpReply reply =
                Ask(static_cast<Column>(column), row.method, row.target, row.body);
            if (row.allowed[column]) {
                // Allowed means only that the role is no obstacle; the request may still end in
                // another status for reasons of its own.
                EXPECT_NE(reply.status, 403) << reply.body;
                EXPECT_NE(reply.status, 401) << reply.body;
                continue;
            }
            EXPECT_EQ(reply.status, 403) << reply.body;
            const std::string error = reply.Json()["error"].asString();
            // A match at position 0 means that the error begins with the token's name, for
            // example: the token "lobby" (
            EXPECT_EQ(error.rfind(std::string("the token \"") + kNames[column] + "\" (", 0), 0u)
                << error;
            EXPECT_NE(error.find(row.refused), std::string::npos) << error;
            EXPECT_EQ(Sent().size(), sent);
        }
    }
    // What was refused was not stored either.
    const Json::Value state = Ask(kAdmin, "GET", "/api/v1/state").Json();
    // This is what the admin's requests left: the label was stored, and the scene New was stored
    // by one row and deleted by the next.
    EXPECT_EQ(state["labels"]["outputs"]["1"], "Projector");
    EXPECT_FALSE(state["scenes"].isMember("New"));
    // The lock of output 4 is still held, as no later row touches that output. Its owner is the
    // caller's address, not the token's name.
    EXPECT_EQ(state["locks"]["4"]["by"], "127.0.0.1");
}

TEST_F(RolesTest, ARouteSetOfOwnAndOtherOutputsIsRefusedWholeWithTheTokenNamed) {
    // Outputs 1 and 2 are the token's own, so output 3 alone causes the refusal, and the other two
    // are not routed either.
    const HttpReply reply = Ask(kScoped, "PUT", "/api/v1/routes", R"({"1": 4, "2": 4, "3": 4})");
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.Json()["error"],
              "the token \"wall-12\" (control of outputs 1,2) may not route output 3");
    EXPECT_EQ(Sent().size(), 1u);  // the routes read when the line came up, nothing more
}

TEST_F(RolesTest, TheStateSaysTheCallersRoleAndTheHistoryItsTokensName) {
    const Json::Value scoped = Ask(kScoped, "GET", "/api/v1/state").Json();
    EXPECT_EQ(scoped["you"], "127.0.0.1");
    // Compares the whole object, so a further field in "access" fails here too.
    EXPECT_EQ(scoped["access"], JsonOf(R"({"token": "wall-12", "role": "control:1,2",
                                           "outputs": [1, 2]})"));
    // A role that may route nothing gets an empty list, not a missing field.
    EXPECT_EQ(Ask(kView, "GET", "/api/v1/state").Json()["access"]["outputs"], JsonOf("[]"));
    EXPECT_EQ(Ask(kAdmin, "GET", "/api/v1/state").Json()["access"]["outputs"],
              JsonOf("[1, 2, 3, 4]"));

    ASSERT_EQ(Ask(kScoped, "PUT", "/api/v1/routes", R"({"2": 4})").status, 200);
    const Json::Value history = Ask(kView, "GET", "/api/v1/history").Json();
    ASSERT_TRUE(history["changes"].isArray()) << history;
    const Json::Value& last = history["changes"][history["changes"].size() - 1];
    // The face, the caller's address and the token's name, in that order.
    EXPECT_EQ(last["by"], "api 127.0.0.1 wall-12") << history;
}

TEST_F(RolesTest, ATokenTakenOutIsRefusedFromThenOnAndItsEventsStreamClosed) {
    EventStream lobby(service.HttpPort(), Bearer(kView));
    EventStream tech(service.HttpPort(), Bearer(kControl));
    // Both streams must be open before the reload, or the test would not show what it does to an
    // open one.
    ASSERT_TRUE(lobby.WaitForEvents(1));
    ASSERT_TRUE(tech.WaitForEvents(1));

    // A file that no longer reads keeps the tokens there were.
    WriteFile(m_files.tokens, TokensText({kControl, kAdmin}) + "broken line\n");
    // The lines before the broken one are valid and leave the view token out, yet it still works:
    // a file is taken whole or not at all.
    EXPECT_FALSE(service.ReloadTokens());
    EXPECT_EQ(Ask(kView, "GET", "/api/v1/state").status, 200);

    WriteFile(m_files.tokens, TokensText({kControl, kAdmin}));
    ASSERT_TRUE(service.ReloadTokens());
    // Each from an address of its own: a wrong token slows the next one from its address.
    EXPECT_EQ(
        Http(service.HttpPort(), "GET", "/api/v1/state", {}, Bearer(kView), "127.0.0.3").status,
        401);
    // A token is also accepted from this cookie, so its removal has to hold there as well.
    EXPECT_EQ(Http(service.HttpPort(), "GET", "/api/v1/state", {},
                   {{"Cookie", std::string("korvex_token=") + kSecrets[kView]}}, "127.0.0.4")
                  .status,
              401);
    EXPECT_EQ(Ask(kControl, "GET", "/api/v1/state").status, 200);
    lobby.ReadFor(2s);
    EXPECT_TRUE(lobby.Ended());

    // The stream of a token that stays goes on with what changes.
    ASSERT_EQ(Ask(kControl, "PUT", "/api/v1/routes", R"({"1": 4})").status, 200);
    EXPECT_TRUE(tech.WaitForEvents(2));
    EXPECT_FALSE(tech.Ended());
}

// The line share and the router face have no tokens: a network named CIDR=view reads only.
class ReadOnlyNetworkTest : public testing::Test {
protected:
    // Returns void because ASSERT_EQ can only be used in such a function. An empty string from
    // ParseNetworks means success. The second entry has no "=view", and neither entry names
    // 127.0.0.1.
    static void ReadOnly(service::ServiceOptions& options) {
        for (service::TcpFaceOptions* face : {&options.lineShare, &options.videohub})
            ASSERT_EQ(service::ParseNetworks("127.0.0.2=view,10.0.0.0/8", face->from), "");
    }
    InProcessService service{ReadOnly};
};

TEST_F(ReadOnlyNetworkTest, ALineClientOfAReadOnlyNetworkReadsButItsWritesAreRefusedUnsent) {
    const UniqueFd viewer = ConnectLoopback(service.LinePort(), 0, "127.0.0.2");
    ASSERT_TRUE(viewer.Valid());
    SendAll(viewer, "SW 00 01L");
    // The condition is equality, so surplus bytes would keep the read going until its time limit
    // and then fail the comparison.
    EXPECT_EQ(ReadUntil(viewer, [](const std::string& in) { return in == "S0900L"; }).bytes,
              "S0900L");
    SendAll(viewer, "SR 04 L");
    // One submission after two commands: the refused write never got this far.
    ASSERT_TRUE(Eventually([&] { return service.Submitted().size() == 1; }));
    service.AnswerUntilSent("never", "S0400010203L", 1);
    EXPECT_EQ(ReadUntil(viewer, [](const std::string& in) { return in == "S0400010203L"; }).bytes,
              "S0400010203L");
    // Loopback that no entry names may route.
    const UniqueFd window = ConnectLoopback(service.LinePort());
    SendAll(window, "SW 00 01L");
    ASSERT_TRUE(Eventually([&] { return service.Submitted().size() == 2; }));
    // The same write appears once, after the read, so it is the window's and not the viewer's.
    EXPECT_EQ(service.Submitted(), (std::vector<std::string>{"SR 04 L", "SW 00 01L"}));
}

TEST_F(ReadOnlyNetworkTest, ARouterClientOfAReadOnlyNetworkGetsTheDumpAndPushesButItsBlocksNak) {
    VideohubClient viewer(service.VideohubPort(), "127.0.0.2");
    ASSERT_TRUE(viewer.Connected()) << viewer.Error();
    ASSERT_TRUE(viewer.WaitFor([](const auto& state) { return state.preludes == 1; }));
    using Answer = VideohubClient::Answer;
    EXPECT_EQ(viewer.SendBlock("VIDEO OUTPUT ROUTING:", {"0 1"}), Answer::kNak);
    EXPECT_EQ(viewer.SendBlock("OUTPUT LABELS:", {"0 Projector"}), Answer::kNak);
    EXPECT_EQ(viewer.SendBlock("VIDEO OUTPUT LOCKS:", {"0 O"}), Answer::kNak);
    // The refusals leave the connection usable.
    EXPECT_EQ(viewer.Ping(), Answer::kAck);
    EXPECT_EQ(service.Submitted(), std::vector<std::string>{});
    // What another client changes is pushed to it.
    VideohubClient panel(service.VideohubPort());
    ASSERT_TRUE(panel.WaitFor([](const auto& state) { return state.preludes == 1; }));
    // Sent from another thread because the block's answer waits for the switch, which this thread
    // plays below.
    std::future<Answer> routed = std::async(
        std::launch::async, [&] { return panel.SendBlock("VIDEO OUTPUT ROUTING:", {"0 3"}); });
    ASSERT_TRUE(Eventually([&] { return service.Submitted().size() == 1; }));
    service.AnswerUntilSent("never", "S0901L", 1);
    EXPECT_EQ(routed.get(), Answer::kAck);
    // The count is checked first because at() throws for an output that has no route yet.
    EXPECT_TRUE(viewer.WaitFor(
        [](const auto& state) { return state.routes.count(0) != 0 && state.routes.at(0) == 3; }));
}

}  // namespace
