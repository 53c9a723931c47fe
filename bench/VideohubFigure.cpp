// Figure 18: korvexd's router protocol on the emulator. A route through it, from the routing
// block written to the routing block that korvexd pushes for it, against a route through HTTP
// in the same run; and 64 router clients connected while a route change reaches all of them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "bench/Service.h"
#include "support/SwitchSim.h"

namespace bench {
namespace {

constexpr int kRouterClients = 64;
// korvexd takes at most 16 router clients from one address.
constexpr int kClientsPerAddress = 16;
constexpr int kWaitMs = 10'000;

// "VIDEO OUTPUT ROUTING:\n1 2\n\n": output 2 to input 3, as a request and as the push for it.
std::string RoutingBlock(int output, int input) {
    return "VIDEO OUTPUT ROUTING:\n" + std::to_string(output) + " " + std::to_string(input) +
           "\n\n";
}

// One router client on a plain socket, from a given loopback address.
class RouterConnection {
public:
    RouterConnection(std::uint16_t port, const std::string& from) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            Fail("router client from " + from + ": " + std::strerror(errno));
        // Ready once the whole dump is in.
        while (Take("END PRELUDE:\n\n") == std::string::npos)
            Read();
        m_buffer.clear();
    }
    ~RouterConnection() { close(m_fd); }
    RouterConnection(const RouterConnection&) = delete;
    RouterConnection& operator=(const RouterConnection&) = delete;

    int Fd() const { return m_fd; }
    void Send(const std::string& text) const {
        if (send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            Fail("router client: the service took not all of a block");
    }
    // Reads what is there (waiting for it when nothing is).
    void Read() {
        pollfd ready{m_fd, POLLIN, 0};
        if (poll(&ready, 1, kWaitMs) != 1)
            Fail("router client: nothing from the service in 10 s");
        char chunk[4096];
        const ssize_t count = recv(m_fd, chunk, sizeof chunk, 0);
        if (count <= 0)
            Fail("router client: the service closed the connection");
        m_buffer.append(chunk, static_cast<std::size_t>(count));
    }
    // Drops what was read up to the end of `text`; npos when it has not come.
    std::size_t Take(const std::string& text) {
        const std::size_t at = m_buffer.find(text);
        if (at != std::string::npos)
            m_buffer.erase(0, at + text.size());
        return at;
    }
    void Await(const std::string& text) {
        while (Take(text) == std::string::npos)
            Read();
    }

private:
    int m_fd = -1;
    std::string m_buffer;
};

std::string LoopbackAddress(int client) {
    return "127.0.0." + std::to_string(1 + client / kClientsPerAddress);
}

}  // namespace

int VideohubChild(const Sizes& sizes) {
    SwitchSim sim;
    if (!sim.Started())
        Fail("the switch emulator did not start");
    Korvexd service(sim.LinkPath());
    HttpClient client(service.ApiPort());
    RouterConnection router(service.VideohubPort(), "127.0.0.1");
    std::vector<double> http;
    std::vector<double> videohub;
    // Alternating, so that a slow moment of the machine hits both alike; each route changes
    // what its output shows, so that it is pushed.
    for (int n = 0; n < sizes.presses; ++n) {
        const std::string body = "{\"1\":" + std::to_string(1 + n % 2) + "}";
        std::int64_t start = MonotonicNanos();
        if (client.Exchange("PUT", "/api/v1/routes", body).status != 200)
            Fail("PUT /api/v1/routes " + body + " failed");
        http.push_back(static_cast<double>(MonotonicNanos() - start) / 1e6);
        const std::string block = RoutingBlock(1, 2 + n % 2);
        start = MonotonicNanos();
        router.Send(block);
        router.Await(block);
        videohub.push_back(static_cast<double>(MonotonicNanos() - start) / 1e6);
    }
    Report("http_median_ms", Median(http));
    Report("http_p99_ms", Percentile(http, 0.99));
    Report("videohub_median_ms", Median(videohub));
    Report("videohub_p99_ms", Percentile(videohub, 0.99));

    // The one that routes is among the 64.
    std::vector<std::unique_ptr<RouterConnection>> clients;
    for (int i = 1; i < kRouterClients; ++i)
        clients.push_back(
            std::make_unique<RouterConnection>(service.VideohubPort(), LoopbackAddress(i)));
    std::vector<RouterConnection*> all{&router};
    for (const auto& each : clients)
        all.push_back(each.get());
    std::vector<double> reached;
    const int rounds = std::max(2, sizes.presses / 10);
    for (int n = 0; n < rounds; ++n) {
        const std::string block = RoutingBlock(3, n % 2);
        const std::int64_t start = MonotonicNanos();
        router.Send(block);
        std::vector<bool> done(all.size(), false);
        std::size_t left = all.size();
        std::vector<pollfd> ready(all.size());
        while (left > 0) {
            for (std::size_t i = 0; i < all.size(); ++i)
                ready[i] = {done[i] ? -1 : all[i]->Fd(), POLLIN, 0};
            if (poll(ready.data(), ready.size(), kWaitMs) <= 0)
                Fail("a route change did not reach every router client in 10 s");
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (done[i] || (ready[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                all[i]->Read();
                if (all[i]->Take(block) != std::string::npos) {
                    reached.push_back(static_cast<double>(MonotonicNanos() - start) / 1e6);
                    done[i] = true;
                    --left;
                }
            }
        }
    }
    Report("clients", static_cast<double>(all.size()));
    Report("reach_median_ms", Median(reached));
    Report("reach_p99_ms", Percentile(reached, 0.99));
    Report("reach_max_ms", *std::max_element(reached.begin(), reached.end()));
    return 0;
}

}  // namespace bench
