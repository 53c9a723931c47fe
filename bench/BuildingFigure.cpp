// Figure 16: a building of switches on one mosquitto. Each room has its emulator on a
// pseudo-terminal and its own korvexd, as it would have its switch and its small computer; the
// broker and Home Assistant are what the rooms share. What each service costs idle, how long
// until all are online again after the broker restarts, what Home Assistant's restart and one
// route change make the broker carry.
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "bench/Broker.h"
#include "bench/Figures.h"
#include "support/SwitchSim.h"

namespace bench {
namespace {

// Descriptors of the broker beside one connection a room: the benchmark's own clients.
constexpr int kSpareDescriptors = 256;
constexpr std::int64_t kOnlineTimeoutNanos = 60'000'000'000;
// Of the rooms that did not say online, those whose logs are shown, and how much of each.
constexpr std::size_t kRoomsShown = 5;
constexpr std::size_t kLogLines = 12;

// Where korvexd hears that Home Assistant came back and wants its entities again: its
// discovery prefix's status.
std::string HomeAssistantStatusTopic() {
    return "homeassistant/status";
}

std::string Room(int n) {
    return "room-" + std::to_string(n);
}

// Nanoseconds a process's main thread has run; korvexd and mosquitto idle on that one thread.
std::int64_t RunNanos(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    std::int64_t running = -1;
    in >> running;
    if (running < 0)
        Fail("no schedstat for process " + std::to_string(pid));
    return running;
}

bool IsDiscovery(const Watcher::Message& message) {
    return message.topic.starts_with("homeassistant/") && message.topic.ends_with("/config");
}

// The rooms whose last status was "online", from the messages the watcher has had since `from`.
class OnlineRooms {
public:
    explicit OnlineRooms(std::size_t from) : m_next(from) {}

    // How many are online now.
    std::size_t Count(const std::vector<Watcher::Message>& messages) {
        for (; m_next < messages.size(); ++m_next) {
            const Watcher::Message& message = messages[m_next];
            if (message.topic.starts_with("korvex/") && message.topic.ends_with("/status"))
                m_since[message.topic] = message.payload == "online" ? message.at : 0;
        }
        std::size_t count = 0;
        for (const auto& [topic, since] : m_since)
            count += since != 0 ? 1 : 0;
        return count;
    }
    // What the status of `room` last said: "online", "offline", or "" when it said nothing.
    std::string Said(const std::string& room) const {
        const auto found = m_since.find("korvex/" + room + "/status");
        return found == m_since.end() ? std::string() : found->second != 0 ? "online" : "offline";
    }
    // When each of those online came online, in ms after `from`.
    std::vector<double> Times(std::int64_t from) const {
        std::vector<double> times;
        for (const auto& [topic, since] : m_since) {
            if (since != 0)
                times.push_back(static_cast<double>(since - from) / 1e6);
        }
        return times;
    }

private:
    std::size_t m_next;
    // Each room's status topic, with when it came online (0: it is not).
    std::map<std::string, std::int64_t> m_since;
};

// The last `count` lines of `text` that hold `part` (all of them with an empty one).
std::string Tail(const std::string& text, std::size_t count, const std::string& part = {}) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(part) != std::string::npos)
            lines.push_back(line);
    }
    std::string tail;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        tail += "    " + lines[i] + "\n";
    return tail;
}

// The rooms that did not say online, by name, with the tail of their logs and of what the
// broker logged of their client ids.
std::string NotOnline(const OnlineRooms& rooms,
                      const std::vector<std::unique_ptr<Korvexd>>& services,
                      const Mosquitto& broker) {
    std::vector<int> missing;
    for (int n = 1; n <= static_cast<int>(services.size()); ++n) {
        if (rooms.Said(Room(n)) != "online")
            missing.push_back(n);
    }
    std::string text = std::to_string(missing.size()) + " did not:";
    for (const int n : missing) {
        const std::string said = rooms.Said(Room(n));
        text += " " + Room(n) + (said.empty() ? " (no status)" : " (" + said + ")");
    }
    text += "\n";
    const std::string brokerLog = broker.Log();
    for (std::size_t i = 0; i < missing.size() && i < kRoomsShown; ++i) {
        const int n = missing[i];
        text += Room(n) + ", the end of its log:\n" +
                Tail(services[static_cast<std::size_t>(n - 1)]->Log(), kLogLines) +
                "  and of the broker's about korvexd-" + Room(n) + ":\n" +
                Tail(brokerLog, kLogLines, " korvexd-" + Room(n) + " ") +
                Tail(brokerLog, kLogLines, " korvexd-" + Room(n) + ".");
    }
    return text + "the end of the broker's log:\n" + Tail(brokerLog, kLogLines);
}

void AwaitOnline(Watcher& watcher, OnlineRooms& rooms,
                 const std::vector<std::unique_ptr<Korvexd>>& services, const Mosquitto& broker) {
    watcher.RunUntil([&] { return rooms.Count(watcher.messages) == services.size(); },
                     kOnlineTimeoutNanos,
                     "\"online\" of all " + std::to_string(services.size()) + " rooms",
                     [&] { return NotOnline(rooms, services, broker); });
}

double Percent(std::int64_t runNanos, std::int64_t windowNanos) {
    return 100.0 * static_cast<double>(runNanos) / static_cast<double>(windowNanos);
}

}  // namespace

int BuildingChild(const Sizes& sizes) {
    const int count = sizes.switches;
    AllowDescriptors(count + kSpareDescriptors);
    mosquitto_lib_init();
    Mosquitto broker;
    const double emptyBrokerKb = ResidentKb(broker.Pid());
    const std::int64_t start = MonotonicNanos();
    std::vector<std::unique_ptr<SwitchSim>> sims;
    for (int n = 0; n < count; ++n) {
        sims.push_back(std::make_unique<SwitchSim>());
        if (!sims.back()->Started())
            Fail("switch emulator " + std::to_string(n + 1) + " did not start");
    }
    std::vector<std::unique_ptr<Korvexd>> services;
    services.reserve(sims.size());
    // All started at once, then waited for: a building's services come up together too.
    for (int n = 0; n < count; ++n) {
        services.push_back(std::make_unique<Korvexd>(
            sims[static_cast<std::size_t>(n)]->LinkPath(),
            KorvexdSettings{.extra = {"--mqtt", broker.Url(), "--name", Room(n + 1)},
                            .lineShare = false,
                            .poll = true}));
    }
    for (const auto& service : services)
        service->AwaitReady();
    // Made after the rooms started: libmosquitto's descriptors are not closed on exec, so every
    // korvexd would hold the watcher's connection (and its socket pair) open, beyond the
    // watcher's own end. The statuses are retained: it is told them all.
    auto watcher = std::make_unique<Watcher>(broker.Port(), "#");
    OnlineRooms first(0);
    AwaitOnline(*watcher, first, services, broker);
    watcher->AwaitQuiet();
    Report("start_seconds", static_cast<double>(MonotonicNanos() - start) / 1e9);

    // Idle: what each service and the broker use while nothing happens but the polls.
    std::vector<std::int64_t> before;
    before.reserve(services.size());
    for (const auto& service : services)
        before.push_back(RunNanos(service->Pid()));
    const std::int64_t brokerBefore = RunNanos(broker.Pid());
    const std::size_t idleFrom = watcher->messages.size();
    const std::int64_t idleStart = MonotonicNanos();
    const auto window = static_cast<std::int64_t>(sizes.idleSeconds * 1e9);
    watcher->RunFor(window);
    const std::int64_t idleNanos = MonotonicNanos() - idleStart;
    std::vector<double> cpu;
    std::vector<double> rss;
    for (std::size_t i = 0; i < services.size(); ++i) {
        cpu.push_back(Percent(RunNanos(services[i]->Pid()) - before[i], idleNanos));
        rss.push_back(ResidentKb(services[i]->Pid()));
    }
    Report("switches", count);
    Report("idle_seconds", static_cast<double>(idleNanos) / 1e9);
    Report("rss_median_kb", Median(rss));
    Report("rss_max_kb", Percentile(rss, 1.0));
    Report("cpu_median_pct", Median(cpu));
    Report("cpu_max_pct", Percentile(cpu, 1.0));
    Report("idle_messages", static_cast<double>(watcher->messages.size() - idleFrom));
    Report("broker_cpu_pct", Percent(RunNanos(broker.Pid()) - brokerBefore, idleNanos));
    Report("broker_rss_kb", ResidentKb(broker.Pid()));
    Report("broker_empty_rss_kb", emptyBrokerKb);

    // What a client that subscribes to everything is handed at once.
    {
        Watcher fresh(broker.Port(), "#");
        fresh.AwaitQuiet();
        double retained = 0;
        double bytes = 0;
        for (const Watcher::Message& message : fresh.messages) {
            retained += message.retained ? 1 : 0;
            bytes += message.retained ? static_cast<double>(message.payload.size()) : 0;
        }
        Report("retained_topics", retained);
        Report("retained_bytes", bytes);
    }

    // Home Assistant restarts: every service sends its discovery documents again.
    {
        const std::size_t from = watcher->messages.size();
        const std::int64_t published = MonotonicNanos();
        watcher->Publish(HomeAssistantStatusTopic(), "online");
        watcher->AwaitQuiet();
        double documents = 0;
        double bytes = 0;
        std::int64_t last = published;
        for (std::size_t i = from; i < watcher->messages.size(); ++i) {
            const Watcher::Message& message = watcher->messages[i];
            if (!IsDiscovery(message))
                continue;
            ++documents;
            bytes += static_cast<double>(message.topic.size() + message.payload.size());
            last = message.at;
        }
        Report("ha_messages", documents);
        Report("ha_bytes", bytes);
        Report("ha_ms", static_cast<double>(last - published) / 1e6);
        // Everything else that came meanwhile, Home Assistant's own status among it.
        Report("ha_other_messages",
               static_cast<double>(watcher->messages.size() - from) - documents);
    }

    // One route change in one room: what the broker carries beside the command.
    {
        const std::string room = "korvex/" + Room(count);
        const std::size_t from = watcher->messages.size();
        watcher->Publish(room + "/output/3/set", "1");
        watcher->Await(room + "/output/3", "Input 1", from);
        watcher->AwaitQuiet();
        Report("route_messages", static_cast<double>(watcher->messages.size() - from - 1));
    }

    // The broker restarts, having kept nothing: every service connects again and says all.
    watcher.reset();
    const std::int64_t stopped = MonotonicNanos();
    broker.Stop();
    broker.Start();
    const std::int64_t up = MonotonicNanos();
    watcher = std::make_unique<Watcher>(broker.Port(), "#");
    OnlineRooms again(0);
    AwaitOnline(*watcher, again, services, broker);
    watcher->AwaitQuiet();
    Report("restart_down_ms", static_cast<double>(up - stopped) / 1e6);
    const std::vector<double> times = again.Times(up);
    Report("restart_online_median_ms", Median(times));
    Report("restart_online_ms", Percentile(times, 1.0));
    Report("restart_messages", static_cast<double>(watcher->messages.size()));
    watcher.reset();
    mosquitto_lib_cleanup();
    return 0;
}

}  // namespace bench
