// korvexd with a token: who gets in by header or cookie, the Host that must name the service, a
// change from a foreign origin; and the refusal to start off loopback without protection.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Ser2net.h"
#include "support/TempFolder.h"
#include "tests/service/ServiceFixture.h"

namespace {

namespace fs = std::filesystem;
using Wires = std::vector<std::string>;

// Holds the files of one test in a folder of its own, which lives as long as the object, so a test
// declares it before it starts the service.
class Scratch {
public:
    // Opening for output empties an existing file, so a second call with the same name replaces
    // the text; the hangup test renews its token that way. The stream is closed before the path is
    // returned.
    std::string Write(const std::string& name, const std::string& text) const {
        const fs::path path = m_dir / name;
        std::ofstream(path) << text;
        return path.string();
    }
    // Only puts the path together and creates nothing, which the refused starts rely on when they
    // check that no state folder appeared.
    fs::path Path(const std::string& name) const { return m_dir / name; }

private:
    // Must stay declared before m_dir, which is initialized from it: members are initialized in
    // the order of their declaration.
    TempFolder m_folder{"korvexd-token"};
    fs::path m_dir = m_folder.Path();
};

constexpr char kToken[] = "k7Qx-2mPz_8vNw-r4Tc";
// After a wrong token an address waits 1/20 s before its next try counts.
constexpr std::chrono::milliseconds kPastTheSignInPause{120};

struct AccessCase {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    Headers headers;  // no token unless one is given here
    int status;
    Wires wire;
};

TEST_F(ServiceTest, WithATokenOnlyRequestsThatCarryItFromTheServicesOwnHostGetIn) {
    Scratch scratch;
    token = kToken;
    Start({}, {"--token-file", scratch.Write("token", std::string(kToken) + "\n")});
    const std::string self = "127.0.0.1:" + std::to_string(service->ApiPort());
    const std::string bearer = std::string("Bearer ") + kToken;

    // The right token less its last character, so a comparison that accepts a mere prefix would
    // fail here.
    const HttpReply wrongLogin =
        Http(service->ApiPort(), "POST", "/api/v1/session", R"({"token": "k7Qx-2mPz_8vNw-r4T"})");
    EXPECT_EQ(wrongLogin.status, 401);
    EXPECT_EQ(wrongLogin.Header("Set-Cookie"), "");
    // The wrong sign-in above makes this address wait 50 ms. Without the 120 ms here the right
    // token could be answered 429 instead of 204.
    std::this_thread::sleep_for(kPastTheSignInPause);
    const HttpReply login = Http(service->ApiPort(), "POST", "/api/v1/session",
                                 std::string(R"({"token": ")") + kToken + "\"}");
    EXPECT_EQ(login.status, 204) << login.body;
    const std::string setCookie = login.Header("Set-Cookie");
    // HttpOnly keeps scripts in a page from reading the cookie, and SameSite=Strict keeps browsers
    // from sending it with requests that another site starts.
    EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos) << setCookie;
    EXPECT_NE(setCookie.find("; SameSite=Strict"), std::string::npos) << setCookie;
    // Keeps what stands before the first semicolon, the name and value, which is all that a client
    // sends back; the attributes after it are for the browser alone.
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));

    // The cases run in order against one service. A wrong Host gives 421 even with the right
    // token, and a foreign Origin gives 403 for a change or a sign-in but not for a read. The
    // changes let in ask for different inputs, 2 and then 4, so the second is a real change too:
    // on the wire they are 01 and 03, counted from 0.
    const std::vector<AccessCase> cases = {
        {"no token", "GET", "/api/v1/state", "", {}, 401, {}},
        {"a wrong token", "GET", "/api/v1/state", "", {{"Authorization", "Bearer wrong"}}, 401, {}},
        {"the token cut short",
         "GET",
         "/api/v1/state",
         "",
         {{"Authorization", bearer.substr(0, bearer.size() - 1)}},
         401,
         {}},
        {"the token in the URL",
         "GET",
         std::string("/api/v1/state?token=") + kToken,
         "",
         {},
         401,
         {}},
        {"the token", "GET", "/api/v1/state", "", {{"Authorization", bearer}}, 200, {}},
        {"the cookie", "GET", "/api/v1/state", "", {{"Cookie", "theme=dark; " + cookie}}, 200, {}},
        {"a change without the token", "PUT", "/api/v1/routes", R"({"1": 2})", {}, 401, {}},
        {"a change with the cookie",
         "PUT",
         "/api/v1/routes",
         R"({"1": 2})",
         {{"Cookie", cookie}},
         200,
         {"SW 00 01L"}},
        {"events without the token", "GET", "/api/v1/events", "", {}, 401, {}},
        {"metrics without the token", "GET", "/metrics", "", {}, 401, {}},
        {"metrics with the token", "GET", "/metrics", "", {{"Authorization", bearer}}, 200, {}},
        {"metrics for another host",
         "GET",
         "/metrics",
         "",
         {{"Authorization", bearer},
          {"Host", "evil.example:" + std::to_string(service->ApiPort())}},
         421,
         {}},
        {"another host",
         "GET",
         "/api/v1/state",
         "",
         {{"Authorization", bearer},
          {"Host", "evil.example:" + std::to_string(service->ApiPort())}},
         421,
         {}},
        {"another port",
         "GET",
         "/api/v1/state",
         "",
         {{"Authorization", bearer}, {"Host", "127.0.0.1:1"}},
         421,
         {}},
        {"localhost",
         "GET",
         "/api/v1/state",
         "",
         {{"Authorization", bearer}, {"Host", "localhost:" + std::to_string(service->ApiPort())}},
         200,
         {}},
        {"a change from a foreign origin",
         "PUT",
         "/api/v1/routes",
         R"({"1": 3})",
         {{"Authorization", bearer}, {"Origin", "http://evil.example"}},
         403,
         {}},
        {"a sign-in from a foreign origin",
         "POST",
         "/api/v1/session",
         std::string(R"({"token": ")") + kToken + "\"}",
         {{"Origin", "http://evil.example"}},
         403,
         {}},
        {"a change from the service's own origin",
         "PUT",
         "/api/v1/routes",
         R"({"1": 4})",
         {{"Authorization", bearer}, {"Origin", "http://" + self}},
         200,
         {"SW 00 03L"}},
        {"a read from a foreign origin",
         "GET",
         "/api/v1/state",
         "",
         {{"Authorization", bearer}, {"Origin", "http://evil.example"}},
         200,
         {}},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply reply;
        EXPECT_EQ(Wire([&] {
                      reply = Http(service->ApiPort(), c.method, c.target, c.body, c.headers);
                      // A wrong token slows this address, and the next case would then get 429 in
                      // place of its own status.
                      if (reply.status == 401)
                          std::this_thread::sleep_for(kPastTheSignInPause);
                  }),
                  c.wire);
        EXPECT_EQ(reply.status, c.status) << reply.body << reply.error;
    }

    // The cookie alone opens the stream, with no Authorization header, as a page in a browser has
    // to do it.
    EventStream events(service->ApiPort(), {{"Cookie", cookie}});
    ASSERT_TRUE(events.WaitForEvents(1));
    EXPECT_EQ(events.Status(), 200);
    EXPECT_EQ(events.Events()[0].type, "snapshot");
    // One case above carried the token in its URL, so a log that wrote out request targets would
    // show it here.
    EXPECT_EQ(service->Log().find(kToken), std::string::npos) << service->Log();
}

// Every request that changes something, through every carrier of the token and with every
// Origin: let in only with the token and from the service's own origin, and a request that is
// turned away changes nothing, on the switch or in the state.
struct ChangeCase {
    const char* method;
    const char* target;
    std::string body;
    const char* wire;  // what a request let in sends the switch first ("" for nothing)
    int status;        // of a request let in
};

// The name is more than a label: the test compares it with "a wrong token" to decide whether to
// send a wrong header, so renaming that row would turn it into a second case without a token.
struct CarrierCase {
    const char* name;
    // Also picks the status of a refusal: 403 with the right token, where the origin is at fault,
    // and 401 without it.
    bool withToken;       // the right one; else none
    const char* carrier;  // "Authorization", "Cookie", or a wrong "Authorization"
    // Two more words are replaced by the test: "https" by the service's address under that scheme,
    // and "port" by its address with the next port number. Other text, "null" among it, is sent as
    // it stands.
    const char* origin;   // "" for none; "self" for the service's own
    bool letIn;
};

// Crosses the 8 changes with the 10 carriers. The sign-in skips 5 of them, the two without the
// token and the three with the cookie, so 75 requests are tried.
TEST_F(ServiceTest, EveryChangeNeedsTheTokenInACarrierAndTheServicesOwnOrigin) {
    Scratch scratch;
    token = kToken;
    Start({}, {"--token-file", scratch.Write("token", std::string(kToken) + "\n")});
    // Unlike in the test before, this holds the scheme as well, as an Origin header does.
    const std::string self = "http://127.0.0.1:" + std::to_string(service->ApiPort());
    // The settings read here are sent back unchanged as the body of a PUT, so the test has a valid
    // body without spelling the settings out. Without them that row could not work, hence the
    // ASSERT.
    const HttpReply settings = Api("GET", "/api/v1/edid/2");
    ASSERT_EQ(settings.status, 200) << settings.body;
    const std::string signIn = std::string(R"({"token": ")") + kToken + "\"}";
    // The wires are beginnings, not whole frames: "SW 06 " leaves out what depends on the
    // settings. Applying the scene Film, which routes output 2 from input 3, must send 01 and 02.
    const ChangeCase changes[] = {
        {"PUT", "/api/v1/routes", R"({"1": 2})", "SW 00 01L", 200},
        {"POST", "/api/v1/routes/read", "", "SR 04 L", 200},
        {"PUT", "/api/v1/edid/2", settings.body, "SW 06 ", 200},
        {"PUT", "/api/v1/labels", R"({"inputs": {"1": "Blu-ray"}})", "", 200},
        {"PUT", "/api/v1/scenes/Film", R"({"2": 3})", "", 200},
        {"POST", "/api/v1/scenes/Film/apply", "", "SW 01 02L", 200},
        {"DELETE", "/api/v1/scenes/Film", "", "", 204},
        {"POST", "/api/v1/session", signIn, "", 204},
    };
    const CarrierCase carriers[] = {
        {"no token", false, "Authorization", "", false},
        {"a wrong token", false, "Authorization", "", false},
        {"the token in the header", true, "Authorization", "", true},
        {"the token in the cookie", true, "Cookie", "", true},
        {"the token, from the service's own origin", true, "Authorization", "self", true},
        {"the token, from the service's origin over https", true, "Cookie", "https", true},
        {"the token, from a foreign origin", true, "Authorization", "http://evil.example", false},
        {"the cookie, from a foreign origin", true, "Cookie", "http://evil.example", false},
        {"the token, from another port of this host", true, "Authorization", "port", false},
        {"the token, from an opaque origin", true, "Authorization", "null", false},
    };
    for (const ChangeCase& change : changes) {
        // Used twice: to skip carriers that mean nothing for a sign-in, and to expect a cookie
        // from a sign-in that is let in.
        const bool session = std::string(change.target) == "/api/v1/session";
        for (const CarrierCase& carrier : carriers) {
            // A sign-in carries its token in the body, whatever the headers hold.
            if (session && (!carrier.withToken || std::string(carrier.carrier) == "Cookie"))
                continue;
            SCOPED_TRACE(std::string(change.method) + " " + change.target + ", " + carrier.name);
            // Puts back what an earlier turn may have changed. The DELETE row removes Film when it
            // is let in, and the row that applies it needs it; emptying the labels makes a label
            // change that slipped through visible. Both calls must come before the state is read
            // into before.
            ASSERT_EQ(Api("PUT", "/api/v1/scenes/Film", R"({"2": 3})").status, 200);
            ASSERT_EQ(Api("PUT", "/api/v1/labels", "{}").status, 200);
            Headers headers;
            // The cookie stands behind another one, so the service has to find it by name and not
            // at the front. The wrong token differs from the right one only in the case of its
            // last letter.
            if (carrier.withToken && std::string(carrier.carrier) == "Cookie")
                headers.emplace_back("Cookie", std::string("theme=dark; korvex_token=") + kToken);
            else if (carrier.withToken)
                headers.emplace_back("Authorization", std::string("Bearer ") + kToken);
            else if (std::string(carrier.name) == "a wrong token")
                headers.emplace_back("Authorization", "Bearer k7Qx-2mPz_8vNw-r4TC");
            const std::string origin = carrier.origin;
            if (origin == "self")
                headers.emplace_back("Origin", self);
            else if (origin == "https")
                headers.emplace_back("Origin",
                                     "https://127.0.0.1:" + std::to_string(service->ApiPort()));
            else if (origin == "port")
                headers.emplace_back("Origin",
                                     "http://127.0.0.1:" + std::to_string(service->ApiPort() + 1));
            else if (!origin.empty())
                headers.emplace_back("Origin", origin);
            // Read after the resets and right before the request, so that a difference in after
            // can come only from the request under test.
            const Json::Value before = Api("GET", "/api/v1/state").Json();
            HttpReply reply;
            const Wires wire = Wire([&] {
                // From an address of its own: a wrong token slows only the address it came from.
                reply = Http(service->ApiPort(), change.method, change.target, change.body, headers,
                             "127.0.0.2");
            });
            const Json::Value after = Api("GET", "/api/v1/state").Json();
            if (carrier.letIn) {
                EXPECT_EQ(reply.status, change.status) << reply.body << reply.error;
                // An empty string must be checked apart, since every frame starts with it. For the
                // rest only the first frame is compared, as a change may send more after it.
                if (std::string(change.wire).empty())
                    EXPECT_EQ(wire, Wires{});
                else
                    EXPECT_TRUE(!wire.empty() && wire[0].starts_with(change.wire))
                        << testing::PrintToString(wire);
                // Both sides are true for an ordinary change and both false for a sign-in: a
                // sign-in must set the cookie, and no other change may.
                EXPECT_EQ(reply.Header("Set-Cookie").empty(), !session);
            } else {
                EXPECT_EQ(reply.status, carrier.withToken ? 403 : 401) << reply.body;
                EXPECT_EQ(wire, Wires{});
                // Labels and scenes can change without a word to the switch, so an empty wire
                // proves nothing about them and the state has to be compared as well.
                EXPECT_EQ(after["labels"], before["labels"]);
                EXPECT_EQ(after["scenes"], before["scenes"]);
                EXPECT_EQ(reply.Header("Set-Cookie"), "");
            }
            if (reply.status == 401)
                std::this_thread::sleep_for(kPastTheSignInPause);
        }
    }
}

// Wrong tokens sent with requests, not only at the sign-in, are slowed per address, and the right
// one is turned away with them: the answer must not tell a guesser which guess was right.
TEST_F(ServiceTest, AGuesserOfTheHeaderOrTheCookieIsSlowedAsASignInIs) {
    Scratch scratch;
    token = kToken;
    Start({}, {"--token-file", scratch.Write("token", std::string(kToken) + "\n")});
    // The second text goes before the candidate to make the header's value, so one set of checks
    // serves both carriers.
    const std::pair<const char*, std::string> carriers[] = {
        {"Authorization", "Bearer "},
        {"Cookie", "korvex_token="},
    };
    for (const auto& [carrier, prefix] : carriers) {
        SCOPED_TRACE(carrier);
        const auto state = [&](const std::string& candidate, const char* from) {
            return Http(service->ApiPort(), "GET", "/api/v1/state", {},
                        {{carrier, prefix + candidate}}, from)
                .status;
        };
        int tries = 0;
        // Requests sent back to back arrive within the 50 ms pause sooner or later, and the first
        // 429 ends the loop. The limit of 200 keeps the test from running forever if nothing is
        // slowed.
        while (tries < 200 && state("wrong-guess-0123456789", "127.0.0.1") != 429)
            ++tries;
        ASSERT_LT(tries, 200) << "no guess was slowed";
        EXPECT_EQ(state(kToken, "127.0.0.1"), 429);
        EXPECT_EQ(state(kToken, "127.0.0.2"), 200);
        std::this_thread::sleep_for(kPastTheSignInPause);
        // Shows that the wait ends by itself, and leaves the address free for the next carrier.
        EXPECT_EQ(state(kToken, "127.0.0.1"), 200);
    }
    EXPECT_NE(service->Log().find("a failed sign-in from 127.0.0.1"), std::string::npos)
        << service->Log();
    // The address belongs in the log, the text that was tried does not: it may be a real token
    // with a slip in it.
    EXPECT_EQ(service->Log().find("wrong-guess"), std::string::npos) << service->Log();
}

TEST_F(ServiceTest, AGuesserIsSlowedAndLoggedWhileAnotherAddressIsServed) {
    Scratch scratch;
    token = kToken;
    Start({}, {"--token-file", scratch.Write("token", std::string(kToken) + "\n")});
    // The candidate is put into the JSON unescaped, which works because the ones used here hold no
    // quotes or backslashes.
    const auto signIn = [&](const std::string& candidate, const char* from) {
        return Http(service->ApiPort(), "POST", "/api/v1/session",
                    R"({"token": ")" + candidate + "\"}", {}, from)
            .status;
    };

    // Guesses sent back to back outrun the pause; once one is turned away, so is the right
    // token, unchecked: an answer must not tell a guesser whether the guess was right.
    int tries = 0;
    while (tries < 200 && signIn("wrong-guess-0123456789", "127.0.0.1") != 429)
        ++tries;
    ASSERT_LT(tries, 200) << "no guess was slowed";
    EXPECT_EQ(signIn(kToken, "127.0.0.1"), 429);
    // 401 and not 429: this address has a count of its own, and its try was really checked. It now
    // has to wait too, so the one pause below serves both addresses.
    EXPECT_EQ(signIn("wrong-guess-0123456789", "127.0.0.2"), 401);
    std::this_thread::sleep_for(kPastTheSignInPause);
    EXPECT_EQ(signIn(kToken, "127.0.0.2"), 204);
    EXPECT_EQ(signIn(kToken, "127.0.0.1"), 204);

    const std::string log = service->Log();
    EXPECT_NE(log.find("a failed sign-in from 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("a failed sign-in from 127.0.0.2"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-guess"), std::string::npos) << log;
}

// Two reloads, first of a file that is refused and then of a good one, show that a bad file leaves
// the old token working and a good one ends it.
TEST_F(ServiceTest, ANewTokenFileIsReadOnHangupAndTheOldTokenNoLongerOpens) {
    Scratch scratch;
    token = kToken;
    const std::string file = scratch.Write("token", std::string(kToken) + "\n");
    Start({}, {"--token-file", file});
    const auto state = [&](const std::string& candidate) {
        return Http(service->ApiPort(), "GET", "/api/v1/state", {},
                    {{"Authorization", "Bearer " + candidate}})
            .status;
    };
    EXPECT_EQ(state(kToken), 200);

    const std::string renewed = "n3W-token-Zq81-xPw4m";
    scratch.Write("token", "short\n");
    ASSERT_EQ(kill(service->Pid(), SIGHUP), 0);
    // kill returns once the signal is sent, not once the file is read. Without waiting for the
    // log, the next request could be answered before the reload and prove nothing.
    ASSERT_TRUE(service->WaitForLog("the tokens stay as they were"));
    EXPECT_EQ(state(kToken), 200);

    scratch.Write("token", renewed + "\n");
    ASSERT_EQ(kill(service->Pid(), SIGHUP), 0);
    ASSERT_TRUE(service->WaitForLog("the tokens were read again"));
    EXPECT_EQ(state(kToken), 401);
    // The old token now counts as a wrong one and slows this address, so the renewed token has to
    // wait its turn.
    std::this_thread::sleep_for(kPastTheSignInPause);
    EXPECT_EQ(state(renewed), 200);
    EXPECT_EQ(service->Log().find(renewed), std::string::npos);
}

struct RefusedStartCase {
    const char* name;
    std::vector<std::string> options;
    // The option that would have given the protection; the message must name it.
    const char* says;
};

TEST(KorvexdStart, AnAddressOffLoopbackWithoutItsProtectionIsRefusedBeforeListening) {
    Scratch scratch;
    const std::string token = scratch.Write("token", std::string(kToken) + "\n");
    const std::string api = std::to_string(FreeLoopbackPort());
    const std::string share = std::to_string(FreeLoopbackPort());
    // Each case leaves one listener open to other hosts without its protection and keeps the
    // others named on loopback, so the refusal can only be about that one. The third has a token
    // file and is still refused: a token for the API does not stand in for the networks of the
    // line share.
    const std::vector<RefusedStartCase> cases = {
        {"API on every address, no token",
         {"--listen", "0.0.0.0:" + api, "--line-share", "127.0.0.1:" + share},
         "--token-file"},
        {"API on every IPv6 address, no token",
         {"--listen", "[::]:" + api, "--line-share", "127.0.0.1:" + share},
         "--token-file"},
        {"line share on every address, no networks",
         {"--listen", "127.0.0.1:" + api, "--token-file", token, "--line-share",
          "0.0.0.0:" + share},
         "--line-share-from"},
        {"router protocol on every address, no networks",
         {"--listen", "127.0.0.1:" + api, "--line-share", "127.0.0.1:" + share, "--videohub",
          "0.0.0.0:" + std::to_string(FreeLoopbackPort())},
         "--videohub-from"},
    };
    for (const RefusedStartCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{KORVEXD, "--port", "/dev/null", "--state-dir",
                                      scratch.Path("state").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ChildRun run =
            RunChild(args, EnvironmentWithoutDisplay(), {}, std::chrono::seconds(10));
        // 2 for options that do not go together, where a fault inside a tokens file ends with 1.
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("API on"), std::string::npos) << run.err;
        // The refusal must come before anything is written. The cases share this path, so a folder
        // left by one would fail those after it as well.
        EXPECT_FALSE(fs::exists(scratch.Path("state")));
    }
}

}  // namespace
