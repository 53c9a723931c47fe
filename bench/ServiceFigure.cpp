// Figures 9 to 13: the service korvexd on the emulator. A route through the HTTP API and a
// round trip through the line share against the same exchange written directly on the
// emulator's pty (and ser2net's raw TCP accepter beside them); GET /api/v1/state under wrk
// against nginx serving the same bytes; a thousand idle event subscribers, what they cost and
// how fast a route change reaches them; and how long the loop keeps a client waiting while all
// of that goes on.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "bench/Figures.h"
#include "bench/Service.h"
#include "support/Ser2net.h"
#include "support/SwitchSim.h"

namespace bench {
namespace {

constexpr int kWrkConnections = 100;
// korvexd serves this many HTTP connections and closes any beyond: the stall figure's wrk
// takes what the subscribers leave, less a few for the probe and connections still closing.
constexpr int kServiceConnections = 1024;
constexpr int kConnectionsKeptFree = 4;
// wrk's runs on each server, taken in turn; the best of each counts, as the machine's other
// work only ever lowers a rate.
constexpr int kThroughputRuns = 2;
constexpr int kEventRounds = 20;
// Descriptors besides the subscribers: the service's, wrk's, the emulator's.
constexpr int kSpareDescriptors = 256;
constexpr auto kLoadRampUp = std::chrono::milliseconds(200);

double ElapsedMs(std::int64_t since) {
    return static_cast<double>(MonotonicNanos() - since) / 1e6;
}

// The n-th of the route changes that ExchangeOnce goes round, as a PUT body: {"2":3}.
std::string RouteBody(int n) {
    const int pair = n % 16;
    return "{\"" + std::to_string(pair / 4 + 1) + "\":" + std::to_string(pair % 4 + 1) + "}";
}

std::vector<double> ExchangeOnPty(const std::string& path, int exchanges) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        Fail("cannot open " + path + ": " + std::strerror(errno));
    MakeRaw(fd);
    std::vector<double> times = ExchangeOn(fd, exchanges);
    close(fd);
    return times;
}

void ReportSpread(const std::string& name, const std::vector<double>& times) {
    Report(name + "_median_ms", Median(times));
    Report(name + "_p99_ms", Percentile(times, 0.99));
}

int LoadSeconds(const Sizes& sizes) {
    return std::max(1, static_cast<int>(std::lround(sizes.loadSeconds)));
}

std::string StateUrl(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/api/v1/state";
}

// Nanoseconds that a thread has waited for a processor while it could have run.
std::int64_t RunQueueWaitNanos(const std::string& schedstat) {
    std::ifstream in(schedstat);
    std::int64_t running = 0;
    std::int64_t waiting = 0;
    in >> running >> waiting;
    return waiting;
}

}  // namespace

int ServiceRoundTripChild(const Sizes& sizes) {
    SwitchSim sim;
    if (!sim.Started())
        Fail("the switch emulator did not start");
    ReportSpread("direct", ExchangeOnPty(sim.LinkPath(), sizes.presses));
    {
        Service service(sim.LinkPath());
        HttpClient client(service.ApiPort());
        std::vector<double> times;
        for (int n = 0; n < sizes.presses; ++n) {
            const std::string body = RouteBody(n);
            const std::int64_t start = MonotonicNanos();
            const HttpClient::Reply reply = client.Exchange("PUT", "/api/v1/routes", body);
            times.push_back(ElapsedMs(start));
            if (reply.status != 200)
                Fail("PUT /api/v1/routes " + body + ": " + std::to_string(reply.status) + " " +
                     reply.body);
        }
        ReportSpread("http", times);
        const int share = ConnectLoopback(service.SharePort());
        ReportSpread("share", ExchangeOn(share, sizes.presses));
        close(share);
    }
    // The service has let the line go: ser2net takes it now.
    const Ser2net server(sim.LinkPath());
    if (!server.Running())
        Fail("ser2net did not start: " + server.Log());
    const std::string url = server.RawUrl();
    const int raw =
        ConnectLoopback(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
    ReportSpread("ser2net", ExchangeOn(raw, sizes.presses));
    close(raw);
    return 0;
}

int ServiceThroughputChild(const Sizes& sizes) {
    SwitchSim sim;
    if (!sim.Started())
        Fail("the switch emulator did not start");
    Service service(sim.LinkPath());
    HttpClient::Reply state;
    {
        HttpClient client(service.ApiPort());
        state = client.Exchange("GET", "/api/v1/state");
    }
    const Nginx nginx("/api/v1/state", state.body, state.contentType);
    {
        HttpClient client(nginx.Port());
        const HttpClient::Reply copy = client.Exchange("GET", "/api/v1/state");
        if (copy.status != 200 || copy.body != state.body || copy.contentType != state.contentType)
            Fail("nginx does not serve what korvexd does: " + std::to_string(copy.status) + " " +
                 copy.contentType + " " + copy.body);
    }
    const int seconds = LoadSeconds(sizes);
    double korvexd = 0;
    double baseline = 0;
    for (int run = 0; run < kThroughputRuns; ++run) {
        for (const auto& [port, best] :
             {std::pair{service.ApiPort(), &korvexd}, std::pair{nginx.Port(), &baseline}}) {
            const WrkResult result = RunWrk(StateUrl(port), kWrkConnections, seconds);
            if (!result.error.empty())
                Fail(result.error);
            *best = std::max(*best, result.requestsPerSecond);
        }
    }
    Report("korvexd_rps", korvexd);
    Report("nginx_rps", baseline);
    Report("body_bytes", static_cast<double>(state.body.size()));
    Report("seconds", seconds);
    return 0;
}

int ServiceSubscribersChild(const Sizes& sizes) {
    AllowDescriptors(sizes.subscribers + kSpareDescriptors);
    SwitchSim sim;
    if (!sim.Started())
        Fail("the switch emulator did not start");
    Service service(sim.LinkPath());
    HttpClient client(service.ApiPort());
    // The idle service has answered a route and a state, as a service in use has.
    client.Exchange("PUT", "/api/v1/routes", "{\"1\":2}");
    client.Exchange("GET", "/api/v1/state");
    const double idleKb = ResidentKb(service.Pid());
    EventSubscribers subscribers(service.ApiPort(), sizes.subscribers);
    double withKb = ResidentKb(service.Pid());
    std::vector<double> delays;
    for (int round = 0; round < kEventRounds; ++round) {
        const std::string body = round % 2 == 0 ? "{\"1\":1}" : "{\"1\":2}";
        const HttpClient::Reply reply = client.Exchange("PUT", "/api/v1/routes", body);
        const std::int64_t acknowledged = MonotonicNanos();
        if (reply.status != 200)
            Fail("PUT /api/v1/routes " + body + ": " + std::to_string(reply.status) + " " +
                 reply.body);
        for (const std::int64_t read : subscribers.AwaitRouteEvents())
            delays.push_back(static_cast<double>(read - acknowledged) / 1e6);
    }
    withKb = std::max(withKb, ResidentKb(service.Pid()));
    Report("subscribers", sizes.subscribers);
    Report("idle_rss_kb", idleKb);
    Report("subscribers_rss_kb", withKb);
    Report("event_median_ms", Median(delays));
    Report("event_p99_ms", Percentile(delays, 0.99));
    Report("event_max_ms", Percentile(delays, 1.0));
    return 0;
}

int ServiceStallChild(const Sizes& sizes) {
    AllowDescriptors(sizes.subscribers + kSpareDescriptors);
    SwitchSim sim;
    if (!sim.Started())
        Fail("the switch emulator did not start");
    Service service(sim.LinkPath());
    const int share = ConnectLoopback(service.SharePort());
    HttpClient probe(service.ApiPort());
    const std::string serviceStat = "/proc/" + std::to_string(service.Pid()) + "/schedstat";
    const std::string ownStat = "/proc/thread-self/schedstat";
    struct Probes {
        std::vector<double> share;
        std::vector<double> http;
        // The same less the time that the service or the probe, whichever waited longer, was
        // ready to run but had no processor: what the loop itself kept the probe waiting.
        std::vector<double> httpLoop;
    };
    // A route change through the line share, then a GET at once: the GET arrives while the
    // service hands the change to every events client.
    const auto probeOnce = [&](int n, Probes& probes) {
        probes.share.push_back(ExchangeOnce(share, n));
        const std::int64_t serviceWait = RunQueueWaitNanos(serviceStat);
        const std::int64_t ownWait = RunQueueWaitNanos(ownStat);
        const std::int64_t start = MonotonicNanos();
        const HttpClient::Reply reply = probe.Exchange("GET", "/api/v1/state");
        const double ms = ElapsedMs(start);
        const std::int64_t waited = std::max(RunQueueWaitNanos(serviceStat) - serviceWait,
                                             RunQueueWaitNanos(ownStat) - ownWait);
        if (reply.status != 200)
            Fail("GET /api/v1/state: " + std::to_string(reply.status));
        probes.http.push_back(ms);
        probes.httpLoop.push_back(std::max(0.0, ms - static_cast<double>(waited) / 1e6));
    };
    Probes idle;
    for (int n = 0; n < sizes.presses; ++n)
        probeOnce(n, idle);

    EventSubscribers subscribers(service.ApiPort(), sizes.subscribers);
    int dropped = 0;
    std::string drainFailure;
    std::thread drain([&] {
        try {
            dropped = subscribers.Drain();
        } catch (const Failure& failure) {
            drainFailure = failure.what();
        }
    });
    const int connections = std::clamp(
        kServiceConnections - sizes.subscribers - kConnectionsKeptFree, 1, kWrkConnections);
    WrkResult wrk;
    std::atomic<bool> loaded{false};
    std::thread load([&] {
        wrk = RunWrk(StateUrl(service.ApiPort()), connections, LoadSeconds(sizes));
        loaded = true;
    });
    Probes busy;
    std::string probeFailure;
    try {
        std::this_thread::sleep_for(kLoadRampUp);
        for (int n = 0; !loaded; ++n)
            probeOnce(n, busy);
    } catch (const Failure& failure) {
        probeFailure = failure.what();
    }
    load.join();
    subscribers.Stop();
    drain.join();
    close(share);
    for (const std::string& failure : {probeFailure, drainFailure, wrk.error}) {
        if (!failure.empty())
            Fail(failure);
    }
    Report("subscribers", sizes.subscribers);
    Report("dropped_subscribers", dropped);
    Report("probes", static_cast<double>(busy.http.size()));
    Report("wrk_connections", connections);
    Report("wrk_rps", wrk.requestsPerSecond);
    Report("idle_http_median_ms", Median(idle.http));
    Report("idle_http_loop_median_ms", Median(idle.httpLoop));
    Report("idle_share_median_ms", Median(idle.share));
    Report("busy_http_p99_ms", Percentile(busy.http, 0.99));
    Report("busy_http_max_ms", Percentile(busy.http, 1.0));
    Report("busy_http_loop_p99_ms", Percentile(busy.httpLoop, 0.99));
    Report("busy_http_loop_max_ms", Percentile(busy.httpLoop, 1.0));
    Report("busy_share_p99_ms", Percentile(busy.share, 0.99));
    Report("busy_share_max_ms", Percentile(busy.share, 1.0));
    return 0;
}

}  // namespace bench
