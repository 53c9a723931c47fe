// Figures 14 and 15: korvexd on a real mosquitto. A route set through MQTT, from the publish of
// output/N/set to the retained output/N state that tells it is done, against a route through
// HTTP in the same run; and twenty switches on one broker: what the broker carries for one
// route change (one state, no storm of republished states or documents).
#include <mosquitto.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "bench/Figures.h"
#include "bench/Service.h"
#include "support/Ser2net.h"
#include "support/SwitchSim.h"

namespace bench {
namespace {

constexpr int kRooms = 20;
constexpr std::int64_t kWaitNanos = 10'000'000'000;
// Quiet this long, and what the broker had to carry for a change has all gone through.
constexpr std::int64_t kQuietNanos = 500'000'000;

// mosquitto on a free port of 127.0.0.1, nothing kept between runs.
class Mosquitto {
public:
    Mosquitto() {
        m_port = FreeLoopbackPort();
        std::ofstream(m_dir.Path() + "/mosquitto.conf")
            << "listener " << m_port << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
            << "set_tcp_nodelay true\n"
            << (geteuid() == 0 ? "user root\n" : "");
        m_process.Start({"/usr/sbin/mosquitto", "-c", m_dir.Path() + "/mosquitto.conf"},
                        m_dir.Path() + "/log");
        const std::int64_t deadline = MonotonicNanos() + kWaitNanos;
        // The broker's own client is the probe: it connects once the broker listens.
        for (;;) {
            mosquitto* probe = mosquitto_new(nullptr, true, nullptr);
            const bool up = mosquitto_connect(probe, "127.0.0.1", m_port, 30) == MOSQ_ERR_SUCCESS;
            mosquitto_destroy(probe);
            if (up)
                break;
            if (m_process.Exited() || MonotonicNanos() > deadline)
                Fail("mosquitto did not start:\n" + ReadFile(m_dir.Path() + "/log"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(m_port); }
    std::uint16_t Port() const { return m_port; }

private:
    TempDir m_dir;
    Background m_process;
    std::uint16_t m_port = 0;
};

// A client of the broker that records when each message came.
class Watcher {
public:
    struct Message {
        std::string topic;
        std::string payload;
        std::int64_t at;
    };

    Watcher(std::uint16_t port, const std::string& subscription) {
        m_client = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_message_callback_set(
            m_client, [](mosquitto*, void* self, const mosquitto_message* message) {
                static_cast<Watcher*>(self)->messages.push_back(
                    {message->topic,
                     std::string(static_cast<const char*>(message->payload),
                                 static_cast<std::size_t>(message->payloadlen)),
                     MonotonicNanos()});
            });
        if (mosquitto_connect(m_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            Fail("cannot connect to mosquitto");
        mosquitto_subscribe(m_client, nullptr, subscription.c_str(), 0);
    }
    ~Watcher() { mosquitto_destroy(m_client); }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    void Subscribe(const std::string& topic) {
        mosquitto_subscribe(m_client, nullptr, topic.c_str(), 0);
    }
    void Publish(const std::string& topic, const std::string& payload) {
        mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 0, false);
        mosquitto_loop_write(m_client, 1);
    }
    // Runs the client until a message on `topic` with `payload` has come after `from`.
    const Message& Await(const std::string& topic, const std::string& payload, std::size_t from) {
        const std::int64_t deadline = MonotonicNanos() + kWaitNanos;
        for (;;) {
            for (std::size_t i = from; i < messages.size(); ++i) {
                if (messages[i].topic == topic && messages[i].payload == payload)
                    return messages[i];
            }
            if (MonotonicNanos() > deadline)
                break;
            mosquitto_loop(m_client, 5, 1);
        }
        Fail("no " + topic + " " + payload + " from the broker");
    }
    // Runs the client until nothing has come for kQuietNanos.
    void AwaitQuiet() {
        std::int64_t last = MonotonicNanos();
        std::size_t seen = messages.size();
        while (MonotonicNanos() - last < kQuietNanos) {
            mosquitto_loop(m_client, 20, 1);
            if (messages.size() != seen) {
                seen = messages.size();
                last = MonotonicNanos();
            }
        }
    }

    std::vector<Message> messages;

private:
    mosquitto* m_client = nullptr;
};

std::string Label(int input) {
    return "Input " + std::to_string(input);
}

}  // namespace

int MqttRouteChild(const Sizes& sizes) {
    mosquitto_lib_init();
    SwitchSim sim;
    if (!sim.Started())
        Fail("the switch emulator did not start");
    Mosquitto broker;
    Service service(sim.LinkPath(), {"--mqtt", broker.Url(), "--name", "bench"});
    Watcher watcher(broker.Port(), "korvex/bench/output/+");
    watcher.Subscribe("bench/echo");
    watcher.Await("korvex/bench/output/4", Label(4), 0);
    HttpClient client(service.ApiPort());
    std::vector<double> http;
    std::vector<double> mqtt;
    std::vector<double> brokerAlone;
    // Alternating, so that a slow moment of the machine hits both alike; each route changes
    // what the output shows, so that its state is published.
    for (int n = 0; n < sizes.presses; ++n) {
        const int input = 1 + n % 2;
        const std::string body = "{\"1\":" + std::to_string(input) + "}";
        std::int64_t start = MonotonicNanos();
        if (client.Exchange("PUT", "/api/v1/routes", body).status != 200)
            Fail("PUT /api/v1/routes " + body + " failed");
        http.push_back(static_cast<double>(MonotonicNanos() - start) / 1e6);
        const int other = 3 + n % 2;
        const std::size_t from = watcher.messages.size();
        start = MonotonicNanos();
        watcher.Publish("korvex/bench/output/2/set", std::to_string(other));
        const Watcher::Message& state = watcher.Await("korvex/bench/output/2", Label(other), from);
        mqtt.push_back(static_cast<double>(state.at - start) / 1e6);
        // What the broker alone adds: a message to itself and back, two hops as the route has.
        const std::size_t echoFrom = watcher.messages.size();
        start = MonotonicNanos();
        watcher.Publish("bench/echo", std::to_string(n));
        brokerAlone.push_back(
            static_cast<double>(watcher.Await("bench/echo", std::to_string(n), echoFrom).at -
                                start) /
            1e6);
    }
    Report("http_median_ms", Median(http));
    Report("http_p99_ms", Percentile(http, 0.99));
    Report("mqtt_median_ms", Median(mqtt));
    Report("mqtt_p99_ms", Percentile(mqtt, 0.99));
    Report("broker_median_ms", Median(brokerAlone));
    mosquitto_lib_cleanup();
    return 0;
}

int MqttRoomsChild(const Sizes& sizes) {
    mosquitto_lib_init();
    Mosquitto broker;
    const int rooms = sizes.presses < 100 ? 2 : kRooms;
    std::vector<std::unique_ptr<SwitchSim>> sims;
    std::vector<std::unique_ptr<Service>> services;
    for (int n = 1; n <= rooms; ++n) {
        sims.push_back(std::make_unique<SwitchSim>());
        if (!sims.back()->Started())
            Fail("a switch emulator did not start");
        services.push_back(std::make_unique<Service>(
            sims.back()->LinkPath(), std::vector<std::string>{"--mqtt", broker.Url(), "--name",
                                                              "room-" + std::to_string(n)}));
    }
    Watcher watcher(broker.Port(), "#");
    watcher.AwaitQuiet();
    const std::size_t before = watcher.messages.size();
    watcher.Publish("korvex/room-2/output/3/set", "1");
    watcher.Await("korvex/room-2/output/3", Label(1), before);
    watcher.AwaitQuiet();
    // The command itself comes back to the watcher too; everything else is the services'.
    Report("rooms", rooms);
    Report("messages", static_cast<double>(watcher.messages.size() - before - 1));
    mosquitto_lib_cleanup();
    return 0;
}

}  // namespace bench
