// The router protocol's face in-process, in front of a switch in the test's hands, through the
// tests' own router client: the dump on connect, pushes of only what changed to clients of two
// addresses, bursts and salvos, labels and locks with the other faces, every refusal with nothing
// sent, dump requests, line ends, the switch away and back, a client that stops reading, the
// caps on clients, and a web page's request.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/VideohubClient.h"
#include "tests/service/HttpClient.h"
#include "tests/service/InProcessService.h"
#include "tests/service/PlainSocket.h"

namespace {

using namespace std::chrono_literals;
using serial::UniqueFd;
using Answer = VideohubClient::Answer;
using Block = VideohubClient::Block;

constexpr const char* kRouting = "VIDEO OUTPUT ROUTING:";
constexpr const char* kLocks = "VIDEO OUTPUT LOCKS:";
constexpr const char* kInputLabels = "INPUT LABELS:";
constexpr const char* kOutputLabels = "OUTPUT LABELS:";
constexpr const char* kDevice = "VIDEOHUB DEVICE:";

std::string BlockText(const std::string& header, const std::vector<std::string>& lines,
                      const std::string& end = "\n") {
    std::string text = header + end;
    for (const std::string& line : lines)
        text += line + end;
    return text + end;
}

class VideohubFaceTest : public testing::Test {
protected:
    // A client of `from` that has read the whole dump.
    std::unique_ptr<VideohubClient> Client(const std::string& from = {}) {
        auto client = std::make_unique<VideohubClient>(service.VideohubPort(), from);
        EXPECT_TRUE(client->Connected()) << client->Error();
        EXPECT_TRUE(client->WaitFor([](const auto& state) { return state.preludes == 1; }));
        // Taken, so that WaitForBlock finds what comes after the dump.
        for (const char* header : {kDevice, kInputLabels, kOutputLabels, kLocks, kRouting})
            EXPECT_TRUE(client->WaitForBlock(header, 0ms));
        return client;
    }

    // Acknowledges every command the switch gets, as the switch does, until none is left.
    void AcknowledgeAll() { service.AnswerUntilSent("never", "S0901L", 100); }

    std::vector<std::string> Sent() {
        return service.Run([this] { return service.Switch().Sent(); });
    }
    service::Labels Labels() {
        return service.Run([this] { return service.Hub().GetLabels(); });
    }

    // The headers of the blocks a client got after its dump, answers included.
    static std::vector<std::string> HeadersAfterDump(const VideohubClient& client) {
        const std::vector<Block>& blocks = client.Blocks();
        std::vector<std::string> headers;
        bool after = false;
        for (const Block& block : blocks) {
            if (after)
                headers.push_back(block.header);
            after = after || block.header == "END PRELUDE:";
        }
        return headers;
    }

    InProcessService service;
};

TEST_F(VideohubFaceTest, AClientIsToldEveryBlockInOrderOnConnect) {
    const auto client = Client();
    std::vector<std::string> headers;
    for (const Block& block : client->Blocks())
        headers.push_back(block.header);
    EXPECT_EQ(headers,
              (std::vector<std::string>{"PROTOCOL PREAMBLE:", kDevice, kInputLabels, kOutputLabels,
                                        kLocks, kRouting, "CONFIGURATION:", "END PRELUDE:"}));
    const VideohubClient::State& state = client->Current();
    EXPECT_EQ(state.version, "2.8");
    EXPECT_EQ(state.present, true);
    EXPECT_EQ(state.device.at("Model name"), "KORVEX 4x4 HDMI Matrix");
    EXPECT_EQ(state.device.at("Friendly name"), "room");
    EXPECT_EQ(state.device.at("Unique ID").size(), 12u);
    EXPECT_EQ(state.device.at("Video inputs"), "4");
    EXPECT_EQ(state.device.at("Video outputs"), "4");
    EXPECT_EQ(state.device.at("Video monitoring outputs"), "0");
    EXPECT_EQ(state.device.at("Serial ports"), "0");
    EXPECT_EQ(state.configuration.at("Take Mode"), "false");
    EXPECT_EQ(state.inputLabels,
              (std::map<int, std::string>{
                  {0, "Input 1"}, {1, "Input 2"}, {2, "Input 3"}, {3, "Input 4"}}));
    EXPECT_EQ(state.outputLabels.at(3), "Output 4");
    EXPECT_EQ(state.locks, (std::map<int, char>{{0, 'U'}, {1, 'U'}, {2, 'U'}, {3, 'U'}}));
    EXPECT_EQ(state.routes, (std::map<int, int>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    EXPECT_EQ(client->Unreadable(), std::vector<std::string>{});
}

TEST_F(VideohubFaceTest, ARouteReachesEveryClientOfEitherAddressAndEveryOtherFace) {
    const auto first = Client();
    const auto second = Client("127.0.0.2");
    const UniqueFd line = ConnectLoopback(service.LinePort());
    ASSERT_TRUE(line.Valid());
    ASSERT_EQ(first->SendBlock(kRouting, {"0 2"}), Answer::kAck);
    EXPECT_EQ(service.Submitted().back(), "SW 00 02L");
    AcknowledgeAll();
    // Only the output that changed, to the client that asked for it as to the other.
    for (VideohubClient* client : {first.get(), second.get()}) {
        const std::optional<Block> pushed = client->WaitForBlock(kRouting);
        ASSERT_TRUE(pushed);
        EXPECT_EQ(pushed->lines, std::vector<std::string>{"0 2"});
        EXPECT_EQ(client->Current().routes.at(0), 2);
    }
    EXPECT_EQ(Http(service.HttpPort(), "GET", "/api/v1/state").Json()["routes"]["1"].asInt(), 3);
    EXPECT_EQ(ReadUntil(line, [](const std::string& in) { return in.size() >= 6; }).bytes,
              "S0002L");

    // What another face changes reaches the router clients the same way.
    std::future<HttpReply> routed = std::async(std::launch::async, [&] {
        return Http(service.HttpPort(), "PUT", "/api/v1/routes", R"({"4": 1})");
    });
    ASSERT_TRUE(Eventually([&] { return service.Submitted().back() == "SW 03 00L"; }));
    AcknowledgeAll();
    EXPECT_EQ(routed.get().status, 200);
    for (VideohubClient* client : {first.get(), second.get()}) {
        const std::optional<Block> pushed = client->WaitForBlock(kRouting);
        ASSERT_TRUE(pushed);
        EXPECT_EQ(pushed->lines, std::vector<std::string>{"3 0"});
    }
    // And a change made on the switch's front panel, from its own report.
    service.Run([this] { service.Switch().Answer("S0103L"); });
    const std::optional<Block> panel = second->WaitForBlock(kRouting);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->lines, std::vector<std::string>{"1 3"});
}

TEST_F(VideohubFaceTest, EveryBlockOfABurstIsTakenInOrderUpToTheWaitingBound) {
    const auto client = Client();
    // One segment of 20 route blocks, as a panel sends a burst: the one with the switch and 16
    // waiting are taken, each answered in turn; the rest are refused, never dropped unanswered.
    std::string burst;
    std::vector<std::string> expected;
    std::map<int, int> standing = client->Current().routes;
    for (int i = 0; i < 20; ++i) {
        const int output = i % 4;
        const int input = (i / 4 + 1) % 4;
        burst += BlockText(kRouting, {std::to_string(output) + " " + std::to_string(input)});
        if (i < 17) {
            expected.push_back("SW 0" + std::to_string(output) + " 0" + std::to_string(input) +
                               "L");
            standing[output] = input;
        }
    }
    ASSERT_TRUE(client->Send(burst));
    std::vector<Answer> answers;
    for (int i = 0; i < 20; ++i)
        answers.push_back(client->WaitForAnswer());
    std::vector<Answer> wanted(17, Answer::kAck);
    wanted.resize(20, Answer::kNak);
    EXPECT_EQ(answers, wanted);
    AcknowledgeAll();
    const std::vector<std::string> sent = Sent();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), expected);
    EXPECT_TRUE(client->WaitFor([&](const auto& state) { return state.routes == standing; }));
}

TEST_F(VideohubFaceTest, ASalvoGoesInItsLineOrderAndARefusedRouteIsPushedBackAsItStands) {
    const auto first = Client();
    const auto second = Client("127.0.0.2");
    ASSERT_EQ(first->SendBlock(kRouting, {"2 1", "0 3", "1 3"}), Answer::kAck);
    // Each after the one before is acknowledged.
    EXPECT_EQ(service.Submitted(), (std::vector<std::string>{"SW 02 01L"}));
    AcknowledgeAll();
    EXPECT_EQ(service.Submitted(),
              (std::vector<std::string>{"SW 02 01L", "SW 00 03L", "SW 01 03L"}));
    const std::map<int, int> salvo{{0, 3}, {1, 3}, {2, 1}, {3, 3}};
    EXPECT_TRUE(second->WaitFor([&](const auto& state) { return state.routes == salvo; }));

    // The switch refuses the second: the third is not sent, and every client is shown the
    // routes that stand for the salvo's outputs.
    ASSERT_EQ(second->SendBlock(kRouting, {"3 0", "0 0", "1 0"}), Answer::kAck);
    service.Run([this] { service.Switch().Answer("S0901L"); });
    service.Run([this] { service.Switch().Answer("S0900L"); });
    EXPECT_EQ(service.Submitted().back(), "SW 00 00L");
    for (VideohubClient* client : {first.get(), second.get()}) {
        std::optional<Block> pushed;
        do
            pushed = client->WaitForBlock(kRouting);
        while (pushed && pushed->lines.size() == 1);
        ASSERT_TRUE(pushed);
        EXPECT_EQ(pushed->lines, (std::vector<std::string>{"0 3", "1 3", "3 0"}));
    }
}

TEST_F(VideohubFaceTest, LabelsRenamedOnAnyFaceReachEveryClientAsTheItemsThatChanged) {
    const auto first = Client();
    const auto second = Client("127.0.0.2");
    ASSERT_EQ(first->SendBlock(kInputLabels, {"2 Blu-ray", "0 Input 1"}), Answer::kAck);
    for (VideohubClient* client : {first.get(), second.get()}) {
        const std::optional<Block> pushed = client->WaitForBlock(kInputLabels);
        ASSERT_TRUE(pushed);
        EXPECT_EQ(pushed->lines, std::vector<std::string>{"2 Blu-ray"});
    }
    // The answer came before the block it caused.
    EXPECT_EQ(HeadersAfterDump(*first), (std::vector<std::string>{"ACK", kInputLabels}));
    EXPECT_EQ(Labels().inputs[2], "Blu-ray");

    const HttpReply renamed =
        Http(service.HttpPort(), "PUT", "/api/v1/labels", R"({"outputs": {"4": "Projector"}})");
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    for (VideohubClient* client : {first.get(), second.get()}) {
        const std::optional<Block> pushed = client->WaitForBlock(kOutputLabels);
        ASSERT_TRUE(pushed);
        EXPECT_EQ(pushed->lines, std::vector<std::string>{"3 Projector"});
    }
}

// A lock taken while blocks and a route set of another address wait for the switch stops what
// of them was not sent yet: the blocks' routes are pushed back as they stand, and the set says
// what of it was done.
TEST_F(VideohubFaceTest, ALockTakenWhileOthersWaitStopsWhatWasNotSentYet) {
    const auto owner = Client();
    const auto other = Client("127.0.0.2");
    const auto inFlight = [&] { return service.Run([&] { return service.Switch().InFlight(); }); };
    const auto answer = [&] { service.Run([&] { service.Switch().Answer("S0901L"); }); };
    ASSERT_EQ(other->SendBlock(kRouting, {"0 1"}), Answer::kAck);
    ASSERT_EQ(other->SendBlock(kRouting, {"0 2"}), Answer::kAck);
    ASSERT_EQ(inFlight(), "SW 00 01L");
    std::future<HttpReply> set = std::async(std::launch::async, [&] {
        return Http(service.HttpPort(), "PUT", "/api/v1/routes", R"({"3": 1, "4": 1})", {},
                    "127.0.0.2");
    });
    ASSERT_TRUE(Eventually([&] { return service.Submitted().back() == "SW 02 00L"; }));
    ASSERT_EQ(owner->SendBlock(kLocks, {"0 O"}), Answer::kAck);
    answer();
    ASSERT_EQ(inFlight(), "SW 02 00L");
    ASSERT_EQ(owner->SendBlock(kLocks, {"3 O"}), Answer::kAck);
    answer();
    const HttpReply refused = set.get();
    EXPECT_EQ(refused.status, 423) << refused.body;
    EXPECT_EQ(refused.Json()["error"].asString(),
              "route 3 1: done; route 4 1: output 4 is locked by 127.0.0.1");
    // Its first block's route, then the same again for the second, which was stopped.
    for (int i = 0; i < 2; ++i) {
        const std::optional<Block> pushed = other->WaitForBlock(kRouting);
        ASSERT_TRUE(pushed);
        EXPECT_EQ(pushed->lines, std::vector<std::string>{"0 1"});
    }
    const std::vector<std::string> submitted = service.Submitted();
    EXPECT_EQ(std::count(submitted.begin(), submitted.end(), "SW 00 02L"), 0);
    EXPECT_EQ(std::count(submitted.begin(), submitted.end(), "SW 03 00L"), 0);
}

TEST_F(VideohubFaceTest, AnOutputLockedOnOneFaceIsRefusedFromAnotherAddressOnEveryFace) {
    const auto owner = Client();
    const auto other = Client("127.0.0.2");
    ASSERT_EQ(owner->SendBlock(kLocks, {"0 O"}), Answer::kAck);
    EXPECT_TRUE(owner->WaitFor([](const auto& state) { return state.locks.at(0) == 'O'; }));
    EXPECT_TRUE(other->WaitFor([](const auto& state) { return state.locks.at(0) == 'L'; }));
    EXPECT_EQ(Http(service.HttpPort(), "GET", "/api/v1/locks").Json()["1"]["by"].asString(),
              "127.0.0.1");
    const std::vector<std::string> before = service.Submitted();

    // Refused before anything is sent: the router face, HTTP and the line share of 127.0.0.2.
    EXPECT_EQ(other->SendBlock(kRouting, {"1 0", "0 1"}), Answer::kNak);
    EXPECT_EQ(other->SendBlock(kLocks, {"0 U"}), Answer::kNak);
    const HttpReply route =
        Http(service.HttpPort(), "PUT", "/api/v1/routes", R"({"1": 2})", {}, "127.0.0.2");
    EXPECT_EQ(route.status, 423);
    EXPECT_EQ(route.Json()["error"].asString(), "output 1 is locked by 127.0.0.1");
    const UniqueFd line = ConnectLoopback(service.LinePort(), 0, "127.0.0.2");
    ASSERT_TRUE(line.Valid());
    ASSERT_EQ(send(line.Get(), "SW 00 01L", 9, MSG_NOSIGNAL), 9);
    EXPECT_EQ(ReadUntil(line, [](const std::string& in) { return in.size() >= 6; }).bytes,
              "S0900L");
    EXPECT_EQ(service.Submitted(), before);
    // The owner's address routes it, from this face or another.
    EXPECT_EQ(owner->SendBlock(kRouting, {"0 1"}), Answer::kAck);
    EXPECT_EQ(service.Submitted().back(), "SW 00 01L");
    AcknowledgeAll();

    // The reverse: locked over HTTP by 127.0.0.2, refused to the router client of 127.0.0.1.
    const HttpReply locked =
        Http(service.HttpPort(), "PUT", "/api/v1/locks", R"({"2": "lock"})", {}, "127.0.0.2");
    ASSERT_EQ(locked.status, 200) << locked.body;
    EXPECT_TRUE(owner->WaitFor([](const auto& state) { return state.locks.at(1) == 'L'; }));
    EXPECT_TRUE(other->WaitFor([](const auto& state) { return state.locks.at(1) == 'O'; }));
    EXPECT_EQ(owner->SendBlock(kRouting, {"1 3"}), Answer::kNak);
    // Anyone may force it open; every client sees it unlocked.
    EXPECT_EQ(owner->SendBlock(kLocks, {"1 F"}), Answer::kAck);
    for (VideohubClient* client : {owner.get(), other.get()})
        EXPECT_TRUE(client->WaitFor([](const auto& state) { return state.locks.at(1) == 'U'; }));
    EXPECT_TRUE(Http(service.HttpPort(), "GET", "/api/v1/locks").Json()["2"].isNull());
}

struct RefusedBlock {
    const char* name;
    std::string text;
};

TEST_F(VideohubFaceTest, EveryBlockThatCannotBeTakenIsRefusedWithNothingChangedOrSent) {
    const auto client = Client();
    const auto watcher = Client("127.0.0.2");
    std::vector<std::string> tooMany;
    for (int i = 0; i < 65; ++i)
        tooMany.push_back(std::to_string(i % 4) + " 1");
    const RefusedBlock cases[] = {
        {"an output out of range", BlockText(kRouting, {"4 0"})},
        {"an input out of range", BlockText(kRouting, {"0 4"})},
        {"an input that is not a number", BlockText(kRouting, {"0 x"})},
        {"an output named twice", BlockText(kRouting, {"0 1", "0 2"})},
        {"a good route beside a bad one", BlockText(kRouting, {"1 0", "5 0"})},
        {"an item without its value", BlockText(kRouting, {"0"})},
        {"a label the rules refuse", BlockText(kInputLabels, {"0 none"})},
        {"an input label twice over", BlockText(kInputLabels, {"0 Input 2"})},
        {"a blank label", BlockText(kOutputLabels, {"1  "})},
        {"a lock letter not known", BlockText(kLocks, {"0 X"})},
        {"the device block", BlockText(kDevice, {"Device present: true"})},
        {"a block not known", BlockText("TAKE MODE:", {})},
        {"a header not in capitals", BlockText("Video output routing:", {"0 1"})},
        {"PING with items", BlockText("PING:", {"0 1"})},
        {"ports this router has none of", BlockText("SERIAL PORT ROUTING:", {"0 1"})},
        {"a line over 1 KiB", BlockText(kOutputLabels, {"0 " + std::string(1100, 'a')})},
        {"a block of more than 64 lines", BlockText(kRouting, tooMany)},
    };
    const std::vector<std::string> before = service.Submitted();
    const service::Labels labels = Labels();
    for (const RefusedBlock& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(client->Send(c.text));
        EXPECT_EQ(client->WaitForAnswer(), Answer::kNak);
    }
    // Still served after all of them.
    EXPECT_EQ(client->Ping(), Answer::kAck);
    EXPECT_EQ(service.Submitted(), before);
    EXPECT_EQ(Labels(), labels);
    std::vector<std::string> answers(std::size(cases), "NAK");
    answers.emplace_back("ACK");
    EXPECT_EQ(HeadersAfterDump(*client), answers);
    watcher->ReadFor(100ms);
    EXPECT_EQ(HeadersAfterDump(*watcher), std::vector<std::string>{});
}

TEST_F(VideohubFaceTest, AHeaderAloneAsksForItsWholeBlockAndPingIsAnswered) {
    const auto client = Client();
    const std::map<std::string, std::vector<std::string>> asked = {
        {kRouting, {"0 0", "1 1", "2 2", "3 3"}},
        {kLocks, {"0 U", "1 U", "2 U", "3 U"}},
        {kInputLabels, {"0 Input 1", "1 Input 2", "2 Input 3", "3 Input 4"}},
        {"PROTOCOL PREAMBLE:", {"Version: 2.8"}},
        {"CONFIGURATION:", {"Take Mode: false"}},
        // A block of ports this router has none of: the header alone.
        {"VIDEO MONITORING OUTPUT ROUTING:", {}},
        {"SERIAL PORT ROUTING:", {}},
    };
    for (const auto& [header, lines] : asked) {
        SCOPED_TRACE(header);
        ASSERT_EQ(client->SendBlock(header, {}), Answer::kAck);
        const std::optional<Block> block = client->WaitForBlock(header);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->lines, lines);
    }
    EXPECT_EQ(client->Ping(), Answer::kAck);
    EXPECT_EQ(service.Submitted(), std::vector<std::string>{});
}

struct LineEndCase {
    const char* name;
    std::string end;
    bool split;  // each byte a segment of its own
};

TEST_F(VideohubFaceTest, LinesEndingInLfCrLfOrCrAreReadAlikeInAnyPieces) {
    const auto client = Client();
    const LineEndCase cases[] = {{"LF", "\n", false},
                                 {"CR LF", "\r\n", false},
                                 {"CR", "\r", false},
                                 {"CR LF a byte at a time", "\r\n", true}};
    int input = 0;
    for (const LineEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        input = (input + 1) % 4;
        const std::string text = BlockText(kRouting, {"3 " + std::to_string(input)}, c.end);
        if (c.split) {
            for (const char byte : text)
                ASSERT_TRUE(client->Send(std::string(1, byte)));
        } else {
            ASSERT_TRUE(client->Send(text));
        }
        EXPECT_EQ(client->WaitForAnswer(), Answer::kAck);
        EXPECT_EQ(service.Submitted().back(), "SW 03 0" + std::to_string(input) + "L");
        AcknowledgeAll();
    }
    EXPECT_TRUE(client->WaitFor([&](const auto& state) { return state.routes.at(3) == input; }));
}

TEST_F(VideohubFaceTest, WhileTheSwitchIsAwayTheDeviceIsNotPresentAndItComesBackWhole) {
    const auto client = Client();
    service.Run([this] { service.Switch().Down(); });
    const std::optional<Block> gone = client->WaitForBlock(kDevice);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->lines, std::vector<std::string>{"Device present: false"});
    EXPECT_EQ(client->Ping(), Answer::kAck);
    EXPECT_EQ(client->SendBlock(kRouting, {"0 1"}), Answer::kNak);
    EXPECT_EQ(client->SendBlock(kRouting, {}), Answer::kNak);
    // A client that connects now is told the preamble and that the device is away, no more.
    VideohubClient late(service.VideohubPort(), "127.0.0.2");
    ASSERT_TRUE(late.WaitFor([](const auto& state) { return state.present.has_value(); }));
    late.ReadFor(100ms);
    ASSERT_EQ(late.Blocks().size(), 2u);
    EXPECT_EQ(late.Blocks()[0].header, "PROTOCOL PREAMBLE:");
    EXPECT_EQ(late.Current().present, false);

    // Back, with routes read anew: every block again but the preamble, to every client.
    service.Run([this] {
        service.Switch().Up();
        service.Switch().Answer("S0403020100L");
    });
    const std::map<int, int> read{{0, 3}, {1, 2}, {2, 1}, {3, 0}};
    for (VideohubClient* each : {client.get(), &late}) {
        EXPECT_TRUE(each->WaitFor([&](const auto& state) {
            return state.present == true && state.routes == read && state.preludes > 0;
        }));
    }
    EXPECT_EQ(late.Current().preludes, 1);
    EXPECT_EQ(client->Current().preludes, 2);
    std::size_t preambles = 0;
    for (const Block& block : late.Blocks())
        preambles += block.header == "PROTOCOL PREAMBLE:";
    EXPECT_EQ(preambles, 1u);
    EXPECT_EQ(late.Current().configuration.at("Take Mode"), "false");
    EXPECT_EQ(late.Current().locks.size(), 4u);
    EXPECT_EQ(late.Current().inputLabels.size(), 4u);
    EXPECT_EQ(client->SendBlock(kRouting, {"0 1"}), Answer::kAck);
}

TEST_F(VideohubFaceTest, AClientThatStopsReadingIsDroppedAndTheOthersAreServed) {
    const auto reading = Client("127.0.0.2");
    // A small receive buffer, never read: what the service cannot write waits with it.
    const UniqueFd stuck = ConnectLoopback(service.VideohubPort(), 4096);
    ASSERT_TRUE(stuck.Valid());
    ASSERT_TRUE(Eventually([&] { return service.RouterClients() == 2; }));
    std::string asks;
    for (int i = 0; i < 1000; ++i)
        asks += BlockText(kInputLabels, {});
    // Each ask is answered with some 60 bytes; the kernel's buffers take a few megabytes at most.
    bool dropped = false;
    for (int round = 0; round < 2000 && !dropped; ++round) {
        pollfd ready{stuck.Get(), POLLOUT, 0};
        if (poll(&ready, 1, 1000) == 1 &&
            send(stuck.Get(), asks.data(), asks.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN)
            break;
        dropped = service.RouterClients() == 1;
    }
    EXPECT_TRUE(Eventually([&] { return service.RouterClients() == 1; }));
    EXPECT_EQ(reading->Ping(), Answer::kAck);
    const std::string metrics = service.Run([&] { return service.Hub().MetricsText(); });
    EXPECT_NE(metrics.find(R"(korvex_clients_dropped_total{face="videohub"} 1)"), std::string::npos)
        << metrics;
}

TEST_F(VideohubFaceTest, SixtyFourClientsAreServedSixteenFromOneAddress) {
    // Beyond either cap a connection is closed before a word is said.
    const auto refused = [this](const char* from) {
        VideohubClient beyond(service.VideohubPort(), from);
        return beyond.WaitForClose() && beyond.Received().empty();
    };
    std::vector<std::unique_ptr<VideohubClient>> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(Client("127.0.0." + std::to_string(1 + i / 16)));
        if (i == 15) {
            EXPECT_TRUE(refused("127.0.0.1"));
        }
    }
    EXPECT_EQ(service.RouterClients(), 64u);
    EXPECT_TRUE(refused("127.0.0.5"));
    // Each counted by its face: the listener's refusals are the face's.
    const std::string metrics = service.Run([&] { return service.Hub().MetricsText(); });
    EXPECT_NE(metrics.find(R"(korvex_refusals_total{face="videohub",reason="full"} 2)"),
              std::string::npos)
        << metrics;
    held.front()->Close();
    ASSERT_TRUE(Eventually([&] { return service.RouterClients() == 63; }));
    EXPECT_EQ(Client("127.0.0.5")->Ping(), Answer::kAck);
}

struct GuardCase {
    const char* name;
    std::string bytes;
};

TEST_F(VideohubFaceTest, AWebPagesRequestIsDroppedUnread) {
    const GuardCase cases[] = {
        // What fetch('http://127.0.0.1:9990/', {method: 'POST', mode: 'no-cors', body}) sends.
        {"a POST with a salvo in its body",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1:9990\r\nContent-Type: text/plain\r\n"
         "Content-Length: 26\r\n\r\nVIDEO OUTPUT ROUTING:\n0 1\n\n"},
        {"a GET", "GET /VIDEO%20OUTPUT%20ROUTING: HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        VideohubClient page(service.VideohubPort());
        ASSERT_TRUE(page.Send(c.bytes));
        EXPECT_TRUE(page.WaitForClose());
        EXPECT_EQ(HeadersAfterDump(page), std::vector<std::string>{});
    }
    EXPECT_EQ(service.Submitted(), std::vector<std::string>{});
}

}  // namespace
