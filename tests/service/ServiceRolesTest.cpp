// korvexd with tokens of roles, end to end before the emulator: a token made by --new-token
// works with its role, a refusal reaches the switch with nothing, a token taken out under
// SIGHUP is refused and its events stream closed, and a tokens file with a fault names
// FILE:LINE and korvexd does not start.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "tests/service/ServiceFixture.h"

namespace {

using Wires = std::vector<std::string>;

// Both tests put this secret in a tokens file and later search korvexd's output for it, so it must
// be text that would not turn up there for another reason.
constexpr char kAdminSecret[] = "b0ss-Tok3n_for-every7hing";

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file,
// so the text is complete before the caller starts korvexd or sends SIGHUP. A second call with the
// same name replaces the whole text.
std::string WriteFile(const TempFolder& folder, const std::string& name, const std::string& text) {
    const std::string path = folder / name;
    std::ofstream(path, std::ios::trunc) << text;
    return path;
}

TEST_F(ServiceTest, ANewTokensRoleHoldsEndToEndAndSighupTakesItOutWithItsEventsStream) {
    const ChildRun made =
        RunChild({KORVEXD, "--new-token", "wall-12", "control:1,2"}, EnvironmentWithoutDisplay());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::istringstream lines(made.out);
    std::string secret;
    std::string line;
    // The secret comes first and the line for the tokens file second; swapping the two reads would
    // break every later step.
    ASSERT_TRUE(std::getline(lines, secret) && std::getline(lines, line)) << made.out;
    EXPECT_EQ(line.rfind("wall-12 control:1,2 sha256:", 0), 0u) << line;
    EXPECT_EQ(line.find(secret), std::string::npos) << "the line holds the token itself";

    TempFolder folder{"korvexd-roles"};
    const std::string boss = std::string("boss admin ") + kAdminSecret + "\n";
    // The printed line goes into the file unedited, which shows that it can be pasted as it is.
    const std::string file = WriteFile(folder, "tokens", line + "\n" + boss);
    token = kAdminSecret;
    Start({}, {"--tokens-file", file});
    const Headers wall{{"Authorization", "Bearer " + secret}};
    const auto asWall = [&](const std::string& method, const std::string& target,
                            const std::string& body = {}) {
        return Http(service->ApiPort(), method, target, body, wall);
    };

    HttpReply refused;
    // Output 2 is allowed to this token and output 3 is not. No wire at all means the request is
    // refused whole, without the allowed half being routed first.
    EXPECT_EQ(Wire([&] { refused = asWall("PUT", "/api/v1/routes", R"({"2": 1, "3": 1})"); }),
              Wires{});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.Json()["error"],
              "the token \"wall-12\" (control of outputs 1,2) may not route output 3");
    HttpReply routed;
    // The switch counts from 0 and takes the output first: output 2 from input 1 becomes 01 and
    // 00.
    EXPECT_EQ(Wire([&] { routed = asWall("PUT", "/api/v1/routes", R"({"2": 1})"); }),
              Wires{"SW 01 00L"});
    EXPECT_EQ(routed.status, 200) << routed.body;
    EXPECT_EQ(asWall("GET", "/api/v1/state").Json()["access"]["role"], "control:1,2");

    EventStream stream(service->ApiPort(), wall);
    // The first event proves that the stream was open under the old tokens. Without it, an end
    // seen later could be a refusal at the start.
    ASSERT_TRUE(stream.WaitForEvents(1));
    WriteFile(folder, "tokens", boss);
    ASSERT_EQ(kill(service->Pid(), SIGHUP), 0);
    ASSERT_TRUE(service->WaitForLog("the tokens were read again"));
    stream.ReadFor(std::chrono::seconds(2));
    EXPECT_TRUE(stream.Ended());
    // From an address of its own: a wrong token slows the next one from its address.
    EXPECT_EQ(Http(service->ApiPort(), "GET", "/api/v1/state", {}, wall, "127.0.0.2").status, 401);
    // The admin's line is in both versions of the file, so its token must outlive the reload.
    EXPECT_EQ(Api("GET", "/api/v1/state").status, 200);

    // A file with a fault is named by line; the tokens stay as they were.
    WriteFile(folder, "tokens", boss + "door view short\n");
    ASSERT_EQ(kill(service->Pid(), SIGHUP), 0);
    ASSERT_TRUE(service->WaitForLog(file + ":2"));
    EXPECT_EQ(Api("GET", "/api/v1/state").status, 200);
    // Searched last, so that the log covers the start, the refusals and both reloads.
    EXPECT_EQ(service->Log().find(secret), std::string::npos);
    EXPECT_EQ(service->Log().find(kAdminSecret), std::string::npos);
}

struct FaultCase {
    const char* name;
    std::string text;
    const char* says;  // after FILE:LINE
};

TEST(KorvexdStart, ATokensFileWithAFaultIsNamedByLineAndKorvexdDoesNotStart) {
    TempFolder folder{"korvexd-roles"};
    const std::string good = std::string("boss admin ") + kAdminSecret + "\n";
    const std::vector<FaultCase> cases = {
        {"a role there is not", "# tokens\n\nwall-12 operator s3cret-T0ken-4e7Q-99\n", ":3"},
        {"outputs beyond the switch's", good + "wall-12 control:5 s3cret-T0ken-4e7Q-99\n", ":2"},
        {"a short secret", good + "wall-12 view short\n", ":2"},
        {"a name twice", good + "boss view s3cret-T0ken-4e7Q-99\n", ":2"},
        {"a secret twice", good + std::string("door view ") + kAdminSecret + "\n", ":2"},
        {"a digest that is not one", good + "door view sha256:12ab\n", ":2"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = WriteFile(folder, "tokens", c.text);
        const ChildRun run = RunChild(
            {KORVEXD, "--port", "/dev/null", "--listen", "127.0.0.1:0", "--line-share", "off",
             "--videohub", "off", "--state-dir", folder / "state", "--tokens-file", file},
            EnvironmentWithoutDisplay(), {}, std::chrono::seconds(10));
        EXPECT_EQ(run.exitCode, 1) << run.err;
        // The colon added after the number keeps ":2" from also matching a line such as 21.
        EXPECT_NE(run.err.find(file + c.says + ":"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("API on"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(kAdminSecret), std::string::npos) << run.err;
    }
}

}  // namespace
