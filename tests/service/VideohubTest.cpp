// The router protocol end to end: korvexd in front of the switch emulator, driven by the tests'
// own router client from 127.0.0.1 and 127.0.0.2 beside the API and the line share; the face
// off, and its port taken.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/VideohubClient.h"
#include "tests/service/ServiceFixture.h"

namespace {

using namespace std::chrono_literals;
using Answer = VideohubClient::Answer;
using Wires = std::vector<std::string>;

// The header lines of the two blocks that these tests send most. On the wire a block is its
// header, one line for each change and an empty line; the burst below builds that text by hand
// from kRouting, while SendBlock is handed the header and the lines apart.
constexpr const char* kRouting = "VIDEO OUTPUT ROUTING:";
constexpr const char* kLocks = "VIDEO OUTPUT LOCKS:";

// A listening socket on 127.0.0.1:port, or nothing when the port is taken already: either way,
// nobody else can listen there while it is held.
serial::UniqueFd HoldPort(std::uint16_t port) {
    // Close-on-exec keeps the held socket out of the korvexd processes that the last test starts
    // while it is held.
    serial::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd.Get(), 1) != 0)
        return {};
    return fd;
}

// A fresh folder for a korvexd's state, removed after.
class VideohubTest : public ServiceTest {
protected:
    // Connects from the address `from`, or from the default one, and waits for the first prelude,
    // so that a caller can read Current() at once. The checks are EXPECTs because a gtest ASSERT
    // can't be used in a function that returns a value: a client that failed to connect is
    // reported and still returned.
    std::unique_ptr<VideohubClient> Client(const std::string& from = {}) {
        auto client = std::make_unique<VideohubClient>(service->VideohubPort(), from);
        EXPECT_TRUE(client->Connected()) << client->Error();
        EXPECT_TRUE(client->WaitFor([](const auto& state) { return state.preludes == 1; }));
        return client;
    }

    // The routes as the API tells them, turned into the router protocol's numbering. The API
    // counts outputs and inputs from 1, the router from 0: "1": 3 becomes seen[0] = 2. An output
    // missing from the reply reads as 0 and becomes -1, which equals no input.
    std::map<int, int> ApiRoutes() const {
        const Json::Value routes = Api("GET", "/api/v1/state").Json()["routes"];
        std::map<int, int> seen;
        for (int output = 1; output <= 4; ++output)
            seen[output - 1] = routes[std::to_string(output)].asInt() - 1;
        return seen;
    }
};

TEST_F(VideohubTest, ABurstOfSixteenBlocksIsAppliedInOrderAndEveryClientSeesWhatTheApiSees) {
    Start();
    const auto panel = Client();
    const auto app = Client("127.0.0.2");
    EXPECT_EQ(panel->Current().routes, ApiRoutes());
    std::string burst;
    Wires expected;
    std::map<int, int> standing = panel->Current().routes;
    for (int i = 0; i < 16; ++i) {
        const int output = i % 4;
        // Each round of four blocks moves every output on by one input, so all sixteen pairs of
        // output and input come once and no block repeats a standing route. Output 1 gets 3, 0, 1,
        // 2 in turn: i = 5 gives (1 + 1 + 2) % 4 = 0, on the wire "SW 01 00L". The end is output n
        // on input n + 1, and output 3 on input 0.
        const int input = (i / 4 + output + 2) % 4;
        burst += std::string(kRouting) + "\n" + std::to_string(output) + " " +
                 std::to_string(input) + "\n\n";
        expected.push_back("SW 0" + std::to_string(output) + " 0" + std::to_string(input) + "L");
        standing[output] = input;
    }
    const Wires wire = Wire([&] {
        // All sixteen blocks go out in one send, before an answer is read, so the service has to
        // split them itself and answer each one.
        ASSERT_TRUE(panel->Send(burst));
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(panel->WaitForAnswer(), Answer::kAck) << i;
        // An acknowledgement may come before the switch has changed, so this wait belongs inside
        // the capture: it lasts until the final routes are told to the other client.
        EXPECT_TRUE(app->WaitFor([&](const auto& state) { return state.routes == standing; }));
    });
    EXPECT_EQ(wire, expected);
    EXPECT_EQ(ApiRoutes(), standing);
    EXPECT_TRUE(panel->WaitFor([&](const auto& state) { return state.routes == standing; }));

    // A salvo in its line order; acknowledged when taken, and done when its routes are told.
    EXPECT_EQ(Wire([&] {
                  EXPECT_EQ(app->SendBlock(kRouting, {"3 2", "0 2"}), Answer::kAck);
                  EXPECT_TRUE(app->WaitFor([](const auto& state) {
                      return state.routes.at(3) == 2 && state.routes.at(0) == 2;
                  }));
              }),
              (Wires{"SW 03 02L", "SW 00 02L"}));
    // Output "2" and input 4 of the API are output 1 and input 3 of the router, hence standing[1]
    // = 3. The salvo's two routes are entered only now, beside it.
    EXPECT_EQ(Api("PUT", "/api/v1/routes", R"({"2": 4})").status, 200);
    standing[3] = 2;
    standing[0] = 2;
    standing[1] = 3;
    for (VideohubClient* client : {panel.get(), app.get()})
        EXPECT_TRUE(client->WaitFor([&](const auto& state) { return state.routes == standing; }));

    ASSERT_EQ(panel->SendBlock("INPUT LABELS:", {"1 Laptop"}), Answer::kAck);
    EXPECT_TRUE(
        app->WaitFor([](const auto& state) { return state.inputLabels.at(1) == "Laptop"; }));
    // The router's input 1 is the API's input "2".
    EXPECT_EQ(Api("GET", "/api/v1/state").Json()["labels"]["inputs"]["2"].asString(), "Laptop");
}

// A lock belongs to the address that set it, whichever face it came through. Each client sees the
// same lock from its own side: 'O' when its address owns it, 'L' when another does.
TEST_F(VideohubTest, ALockOfOneAddressHoldsOnEveryFaceForTheOtherAndTheReverse) {
    const TempFolder folder("korvexd-videohub");
    const std::vector<std::string> options{"--state-dir", folder / "state"};
    Start({}, options);
    const auto owner = Client();
    const auto other = Client("127.0.0.2");
    ASSERT_EQ(owner->SendBlock(kLocks, {"0 O"}), Answer::kAck);
    EXPECT_TRUE(other->WaitFor([](const auto& state) { return state.locks.at(0) == 'L'; }));
    // One locked output is tried through the API, the line share and the router protocol, all from
    // 127.0.0.2. The API's output "1" is output 0 of the other two. Each face refuses in its own
    // way, and the empty capture shows that nothing reached the switch.
    const Wires nothing = Wire([&] {
        const HttpReply route =
            Http(service->ApiPort(), "PUT", "/api/v1/routes", R"({"1": 3})", {}, "127.0.0.2");
        EXPECT_EQ(route.status, 423) << route.body;
        const serial::UniqueFd line = ConnectLoopback(service->LineSharePort(), 0, "127.0.0.2");
        ASSERT_TRUE(line.Valid());
        ASSERT_EQ(send(line.Get(), "SW 00 02L", 9, MSG_NOSIGNAL), 9);
        // Six bytes of reply and a terminating zero, so that the buffer can be read as a string.
        // MSG_WAITALL is there because TCP may deliver the six in pieces.
        char reply[7] = {};
        EXPECT_EQ(recv(line.Get(), reply, 6, MSG_WAITALL), 6);
        EXPECT_EQ(std::string(reply), "S0900L");
        EXPECT_EQ(other->SendBlock(kRouting, {"0 1"}), Answer::kNak);
    });
    EXPECT_EQ(nothing, Wires{});
    // Kept across a restart of the service, as the labels are.
    service.reset();
    service = std::make_unique<Korvexd>(sim->LinkPath(), options);
    ASSERT_TRUE(service->Started()) << service->Log();
    ASSERT_TRUE(WaitOnline());
    const auto again = Client("127.0.0.2");
    EXPECT_EQ(again->Current().locks.at(0), 'L');

    const HttpReply locked =
        Http(service->ApiPort(), "PUT", "/api/v1/locks", R"({"2": "lock"})", {}, "127.0.0.2");
    ASSERT_EQ(locked.status, 200) << locked.body;
    EXPECT_TRUE(again->WaitFor([](const auto& state) { return state.locks.at(1) == 'O'; }));
    // A new connection after the restart still owns output 0, since ownership goes with the
    // address and not with the connection.
    const auto first = Client();
    EXPECT_EQ(first->Current().locks.at(0), 'O');
    EXPECT_EQ(first->Current().locks.at(1), 'L');
    EXPECT_EQ(Wire([&] { EXPECT_EQ(first->SendBlock(kRouting, {"1 0"}), Answer::kNak); }), Wires{});
    EXPECT_EQ(Wire([&] { EXPECT_EQ(first->SendBlock(kRouting, {"0 3"}), Answer::kAck); }),
              Wires{"SW 00 03L"});
}

TEST_F(VideohubTest, AnUnpluggedSwitchIsNotPresentUntilItsRoutesAreReadAgain) {
    Start();
    const auto client = Client();
    ASSERT_TRUE(sim->Unplug());
    EXPECT_TRUE(client->WaitFor([](const auto& state) { return state.present == false; }))
        << service->Log();
    // Asking for a second prelude, and not only for the switch being present, shows that the
    // client that stayed connected is told the whole state again.
    EXPECT_TRUE(client->WaitFor([](const auto& state) {
        return state.present == true && state.preludes == 2;
    })) << service->Log();
    EXPECT_EQ(client->Current().routes, ApiRoutes());
    EXPECT_EQ(client->Ping(), Answer::kAck);
}

TEST(KorvexdVideohub, OffItListensNowhere) {
    SwitchSim sim;
    ASSERT_TRUE(sim.Started());
    const Korvexd service(sim.LinkPath(), {"--videohub", "off"});
    ASSERT_TRUE(service.Started()) << service.Log();
    EXPECT_NE(service.Log().find(", videohub off; state in"), std::string::npos) << service.Log();
    EXPECT_EQ(service.VideohubPort(), 0);
}

TEST(KorvexdVideohub, ThePortTakenEndsTheStartWhenNamedAndTurnsTheFaceOffWhenNot) {
    const TempFolder folder("korvexd-videohub");
    const std::uint16_t port = FreeLoopbackPort();
    const serial::UniqueFd held = HoldPort(port);
    ASSERT_TRUE(held.Valid());
    // No switch is needed here: /dev/null stands in the place of its port. Port 0 lets the system
    // choose free ports for the other two listeners, so the router's port is the only one that can
    // clash.
    const std::vector<std::string> common{KORVEXD,       "--port",      "/dev/null",
                                          "--listen",    "127.0.0.1:0", "--line-share",
                                          "127.0.0.1:0", "--state-dir", folder / "state"};
    std::vector<std::string> named = common;
    named.insert(named.end(), {"--videohub", "127.0.0.1:" + std::to_string(port)});
    const ChildRun refused = RunChild(named, EnvironmentWithoutDisplay(), {}, 10s);
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_NE(refused.err.find("cannot listen on 127.0.0.1:" + std::to_string(port) +
                               " for the router protocol"),
              std::string::npos)
        << refused.err;

    // The default port, 9990, taken (held here, or by whoever has it): the start goes on.
    const serial::UniqueFd defaultPort = HoldPort(9990);
    ChildProgram running;
    ASSERT_TRUE(running.Start(common, folder / "korvexd.log", EnvironmentWithoutDisplay()));
    std::string log;
    // The log grows while the program starts, so each try reads the whole file anew. The last text
    // read stays in `log` for the checks below and their messages.
    EXPECT_TRUE(Eventually([&] {
        std::ifstream in(folder / "korvexd.log");
        log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return log.find(", videohub off; state in") != std::string::npos;
    })) << log;
    EXPECT_NE(log.find("cannot listen on 127.0.0.1:9990 for the router protocol"),
              std::string::npos)
        << log;
    // A start that logged the same lines and then gave up would fail here.
    EXPECT_TRUE(running.Running()) << log;
}

}  // namespace
