// Figures 14 and 15: korvexd on a real mosquitto. A route set through MQTT, from the publish of
// output/N/set to the retained output/N state that tells it is done, against a route through
// HTTP in the same run; and twenty switches on one broker: what the broker carries for one
// route change (one state, no storm of republished states or documents).
#include <memory>

#include "bench/Broker.h"
#include "bench/Figures.h"
#include "support/SwitchSim.h"

namespace bench {
namespace {

constexpr int kRooms = 20;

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
    Korvexd service(sim.LinkPath(), {"--mqtt", broker.Url(), "--name", "bench"});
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
    std::vector<std::unique_ptr<Korvexd>> services;
    for (int n = 1; n <= rooms; ++n) {
        sims.push_back(std::make_unique<SwitchSim>());
        if (!sims.back()->Started())
            Fail("a switch emulator did not start");
        services.push_back(std::make_unique<Korvexd>(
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
