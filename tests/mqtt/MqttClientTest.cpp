// korvexd's MQTT client in this process, on the test's own loop: a broker that is away over TLS
// is tried again with growing pauses (on a clock the test moves on), not in a loop that takes a
// core, and the log says why;
// a clean stop is no loss; a message says whether the broker kept it.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <sys/resource.h>

#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/mqtt/MqttClient.h"
#include "support/ManualClock.h"
#include "tests/mqtt/MqttRig.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

struct Received {
    std::string topic;
    std::string payload;
    bool retained;
};

class Recorder : public service::MqttClient::Handler {
public:
    void OnMqttConnected() override {
        ++connects;
        if (onConnected)
            onConnected();
    }
    void OnMqttMessage(const std::string& topic, const std::string& payload,
                       bool retained) override {
        messages.push_back({topic, payload, retained});
    }

    int connects = 0;
    std::function<void()> onConnected;
    std::vector<Received> messages;
};

service::MqttSettings Settings(bool tls, unsigned short port) {
    service::MqttSettings settings;
    settings.tls = tls;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.clientId = "korvexd-test";
    settings.willTopic = "korvex/test/status";
    return settings;
}

std::chrono::microseconds CpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto time = [](const timeval& value) {
        return std::chrono::seconds(value.tv_sec) + std::chrono::microseconds(value.tv_usec);
    };
    return time(usage.ru_utime) + time(usage.ru_stime);
}

// The client's lines for a broker that is away, from what it logged.
std::vector<std::string> AwayLines(const std::string& log) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find('\n', start);
        const std::string line = log.substr(start, end - start);
        if (line.find(" is away (") != std::string::npos)
            lines.push_back(line);
        start = end == std::string::npos ? log.size() : end + 1;
    }
    return lines;
}

struct AwayCase {
    const char* name;
    bool accepts;      // the port accepts and closes at once; else it refuses
    const char* says;  // in the log line
};

TEST(MqttClient, ATlsBrokerThatIsAwayIsTriedAgainWithPausesAndTheLogSaysWhy) {
    const AwayCase cases[] = {
        {"refused", false, "is away (Connection refused); trying again"},
        {"accepted and closed", true,
         "TLS: error:0A000126:SSL routines::unexpected eof while reading"},
    };
    for (const AwayCase& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        // Bound without listening, a port refuses every connect and no one else takes it.
        tcp::acceptor acceptor(io);
        acceptor.open(tcp::v4());
        acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
        int accepted = 0;
        std::vector<std::shared_ptr<tcp::socket>> peers;
        char hello[4096];
        std::function<void()> accept = [&] {
            acceptor.async_accept([&](const boost::system::error_code& error, tcp::socket peer) {
                if (error)
                    return;
                ++accepted;
                // The client's hello is read first: closed with it unread, the socket would
                // be reset instead of closed.
                auto socket = std::make_shared<tcp::socket>(std::move(peer));
                peers.push_back(socket);
                socket->async_read_some(asio::buffer(hello),
                                        [socket](const boost::system::error_code&, std::size_t) {
                                            boost::system::error_code ignored;
                                            socket->close(ignored);
                                        });
                accept();
            });
        };
        if (c.accepts) {
            acceptor.listen();
            accept();
        }
        Recorder handler;
        ManualClock clock;
        service::MqttClient client(io, clock, Settings(true, acceptor.local_endpoint().port()),
                                   handler);

        testing::internal::CaptureStderr();
        const auto wallStart = std::chrono::steady_clock::now();
        const auto cpuStart = CpuTime();
        client.Start();
        // The first try, and the loop running while the clock stands (kept running with nothing
        // to wait for): a client that spun on a socket that hung up would take the whole time.
        {
            const auto running = asio::make_work_guard(io);
            io.run_for(1000ms);
        }
        const auto cpu = CpuTime() - cpuStart;
        const auto wall = std::chrono::steady_clock::now() - wallStart;
        // The next try 1 s after it, the one after 2 s after that; not a moment before.
        std::vector<int> tries{accepted};
        for (const auto pause : {1000ms, 2000ms}) {
            clock.Advance(pause - 1ms);
            io.run_for(100ms);
            tries.push_back(accepted);
            clock.Advance(1ms);
            const int before = accepted;
            const auto end = std::chrono::steady_clock::now() + 5s;
            do
                io.run_for(10ms);
            while (c.accepts && accepted == before && std::chrono::steady_clock::now() < end);
            tries.push_back(accepted);
        }
        client.Stop();
        const std::string log = testing::internal::GetCapturedStderr();

        EXPECT_LT(cpu * 10, wall * 3) << "CPU " << cpu.count() << " us";
        if (c.accepts) {
            EXPECT_EQ(tries, (std::vector<int>{1, 1, 2, 2, 3}));
        }
        const std::vector<std::string> away = AwayLines(log);
        ASSERT_EQ(away.size(), 1u) << log;
        EXPECT_NE(away[0].find(c.says), std::string::npos) << away[0];
        EXPECT_EQ(handler.connects, 0);
    }
}

TEST(MqttClient, RetainedMessagesAreMarkedAndACleanStopIsNoLoss) {
    Broker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    Probe probe(broker.Port());
    probe.Subscribe("korvex/test/#");
    probe.Publish("korvex/test/kept", "old", true);
    ASSERT_TRUE(probe.Await("korvex/test/kept", "old"));

    asio::io_context io;
    Recorder handler;
    service::AsioClock clock(io);
    service::MqttClient client(io, clock, Settings(false, broker.Port()), handler);
    handler.onConnected = [&] { client.Subscribe("korvex/test/+"); };
    testing::internal::CaptureStderr();
    client.Start();
    const auto run = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < end) {
            io.run_for(10ms);
            probe.RunUntil([] { return false; }, 10ms);
        }
        return done();
    };
    ASSERT_TRUE(run([&] { return !handler.messages.empty(); }));
    probe.Publish("korvex/test/now", "new");
    ASSERT_TRUE(run([&] { return handler.messages.size() >= 2; }));
    client.Stop();
    io.run_for(100ms);
    const std::string log = testing::internal::GetCapturedStderr();

    ASSERT_EQ(handler.messages.size(), 2u);
    EXPECT_EQ(handler.messages[0].topic, "korvex/test/kept");
    EXPECT_TRUE(handler.messages[0].retained);
    EXPECT_EQ(handler.messages[1].topic, "korvex/test/now");
    EXPECT_FALSE(handler.messages[1].retained);
    EXPECT_EQ(AwayLines(log), std::vector<std::string>{}) << log;
    // What it said before going, as the will would have said it.
    EXPECT_TRUE(probe.Await("korvex/test/status", "offline"));
}

// Two clients with one id take the connection from each other: each is told so plainly, once,
// and never that the connection was lost, and each tries again ever more slowly.
TEST(MqttClient, TwoClientsWithOneIdAreToldSoAndSlowDown) {
    Broker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    asio::io_context io;
    Recorder first;
    Recorder second;
    service::AsioClock clock(io);
    service::MqttClient a(io, clock, Settings(false, broker.Port()), first);
    service::MqttClient b(io, clock, Settings(false, broker.Port()), second);
    testing::internal::CaptureStderr();
    a.Start();
    b.Start();
    io.run_for(6500ms);
    a.Stop();
    b.Stop();
    io.run_for(100ms);
    const std::string log = testing::internal::GetCapturedStderr();

    std::size_t plain = 0;
    for (std::size_t at = 0; (at = log.find("another client may be using the client id "
                                            "korvexd-test",
                                            at)) != std::string::npos;
         ++at)
        ++plain;
    // From the second short connection of each on; once a minute at most.
    EXPECT_GE(plain, 1u) << log;
    EXPECT_LE(plain, 2u) << log;
    // The first loss of each is all that says it was lost.
    EXPECT_LE(AwayLines(log).size(), 2u) << log;
    // Nor that: a connection shorter than the steady time is never said to be lost.
    EXPECT_EQ(AwayLines(log), std::vector<std::string>{}) << log;
    EXPECT_EQ(log.find("The connection was lost"), std::string::npos) << log;
    // Pauses of 1, 2 and 4 s, not 1 s each: a few connects in the run, not one a second each.
    EXPECT_LE(first.connects + second.connects, 8) << log;
}

}  // namespace

// A broker of MQTT 3.1.1 only answers an MQTT 5 connect with "unacceptable protocol version":
// the client tries again with 3.1.1 and is connected, and says so once.
TEST(MqttClient, ABrokerWithoutMqtt5IsSpokenToInMqtt311) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    std::vector<int> levels;  // the protocol level of each connect
    std::vector<std::shared_ptr<tcp::socket>> peers;
    std::function<void()> accept = [&] {
        acceptor.async_accept([&](const boost::system::error_code& error, tcp::socket peer) {
            if (error)
                return;
            auto socket = std::make_shared<tcp::socket>(std::move(peer));
            peers.push_back(socket);
            auto packet = std::make_shared<std::array<char, 512>>();
            socket->async_read_some(
                asio::buffer(*packet),
                [&, socket, packet](const boost::system::error_code& failed, std::size_t size) {
                    const std::string_view read(packet->data(), failed ? 0 : size);
                    const std::size_t name = read.find("MQTT");
                    if (name == std::string_view::npos || name + 4 >= read.size())
                        return;
                    const int level = read[name + 4];
                    levels.push_back(level);
                    // CONNACK: accepted for 3.1.1; for anything newer, the version refused.
                    static const std::array<char, 4> accepted{0x20, 0x02, 0x00, 0x00};
                    static const std::array<char, 4> refused{0x20, 0x02, 0x00, 0x01};
                    asio::write(*socket, asio::buffer(level == 4 ? accepted : refused));
                });
            accept();
        });
    };
    accept();
    Recorder handler;
    ManualClock clock;
    service::MqttClient client(io, clock, Settings(false, acceptor.local_endpoint().port()),
                               handler);
    testing::internal::CaptureStderr();
    client.Start();
    const auto until = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < end)
            io.run_for(10ms);
        return done();
    };
    ASSERT_TRUE(until([&] { return !levels.empty() && !client.Mqtt5(); }));
    clock.Advance(1000ms);
    EXPECT_TRUE(until([&] { return handler.connects == 1; }));
    client.Stop();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(levels, (std::vector<int>{5, 4}));
    EXPECT_NE(log.find("does not speak MQTT 5; trying MQTT 3.1.1"), std::string::npos) << log;
    EXPECT_EQ(log.find(" is away ("), std::string::npos) << log;
}
