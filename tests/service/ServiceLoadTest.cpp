// Many clients that send nothing hold nothing up: a route request is still answered, and the
// memory they took is not kept; neighbours that hold every slot, reopening each as it closes,
// do not shut out a client with the token. (One that sends a byte a second is cut off at the
// request time: ServiceTimeTest; who makes room at a cap: FaceCapsTest; in-process on the
// test's clock.)
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempFolder.h"
#include "tests/service/PlainSocket.h"
#include "tests/service/ServiceFixture.h"

namespace {

using serial::UniqueFd;

constexpr std::size_t kIdleClients = 1000;
// Each address has its own share of the connections: the thousand come from four addresses, and
// the requests that must be served from a fifth.
constexpr const char* kIdleAddresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer holds freed memory back from reuse (its quarantine): there a second thousand
// clients take new memory whatever the service does.
constexpr bool kFreedMemoryIsReused = false;
#else
constexpr bool kFreedMemoryIsReused = true;
#endif

// The resident memory of a process, in KiB.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    return -1;
}

TEST_F(ServiceTest, IdleClientsHoldUpNoRouteRequestAndTheirMemoryIsTakenAgain) {
    Start();
    // Once through every path, so that what the first requests allocate for good is counted in.
    ASSERT_EQ(Api("PUT", "/api/v1/routes", R"({"1": 2})").status, 200);
    const long before = ResidentKiB(service->Pid());
    ASSERT_GT(before, 0);

    long open[2] = {};
    long closed[2] = {};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first thousand" : "second thousand");
        std::vector<UniqueFd> idle;
        for (std::size_t i = 0; i < kIdleClients; ++i) {
            idle.push_back(ConnectLoopback(service->ApiPort(), 0, kIdleAddresses[i % 4]));
            ASSERT_TRUE(idle.back().Valid()) << i;
        }
        // Each idle client has half a request in: a header begun and never ended.
        for (const UniqueFd& fd : idle)
            ASSERT_EQ(send(fd.Get(), "GET /api/v1/state HTTP/1.1\r\n", 28, MSG_NOSIGNAL), 28);
        HttpReply routed;
        EXPECT_EQ(Wire([&] { routed = Api("PUT", "/api/v1/routes", R"({"2": 4, "3": 1})"); }),
                  (std::vector<std::string>{"SW 01 03L", "SW 02 00L"}));
        EXPECT_EQ(routed.status, 200) << routed.error;
        for (const UniqueFd& fd : idle)
            EXPECT_FALSE(ClosedByPeer(fd));
        open[round] = ResidentKiB(service->Pid());
        idle.clear();
        // Answered after the service has seen the thousand go.
        ASSERT_EQ(Api("PUT", "/api/v1/routes", R"({"2": 2, "3": 3})").status, 200);
        closed[round] = ResidentKiB(service->Pid());
    }
    // The allocator may keep what was freed rather than give it back, so memory need not fall
    // to where it was; but a second thousand fits in what the first took, where a leak would
    // add as much again.
    const std::string figures = std::to_string(before) + " KiB before, " + std::to_string(open[0]) +
                                " and " + std::to_string(open[1]) + " KiB open, " +
                                std::to_string(closed[0]) + " and " + std::to_string(closed[1]) +
                                " KiB closed";
    EXPECT_GT(open[0], before) << figures;
    if (kFreedMemoryIsReused) {
        EXPECT_LT(std::max(open[1], closed[1]), open[0] + (open[0] - before) / 2) << figures;
    }
}

TEST_F(ServiceTest, NeighboursThatHoldEverySlotAndReopenDoNotShutOutAClientWithTheToken) {
    const TempFolder folder("korvexd-slots");
    token = "k7Qx-2mPz_8vNw-r4Tc";
    std::ofstream(folder / "token") << token << "\n";
    Start({}, {"--token-file", folder / "token"});

    // Each of four addresses holds its whole share, reopening every connection the service
    // closes, until the requests below are done.
    constexpr std::size_t kShare = 256;
    std::atomic<bool> done = false;
    std::atomic<std::size_t> filled = 0;
    std::atomic<std::size_t> reopened = 0;
    std::vector<std::thread> neighbours;
    for (const char* address : kIdleAddresses) {
        neighbours.emplace_back([&, address] {
            std::vector<UniqueFd> held(kShare);
            bool counted = false;
            while (!done) {
                for (UniqueFd& fd : held) {
                    if (fd.Valid() && !ClosedByPeer(fd))
                        continue;
                    reopened += fd.Valid() ? 1 : 0;
                    fd = ConnectLoopback(service->ApiPort(), 0, address);
                }
                if (!counted) {
                    counted = true;
                    ++filled;
                }
            }
        });
    }
    ASSERT_TRUE(Eventually([&] { return filled == std::size(kIdleAddresses); }));

    constexpr int kRequests = 20;
    int served = 0;
    for (int i = 0; i < kRequests; ++i) {
        const HttpReply reply = Api("GET", "/api/v1/state");
        served += reply.status == 200 ? 1 : 0;
        EXPECT_EQ(reply.status, 200) << reply.error;
    }
    done = true;
    for (std::thread& neighbour : neighbours)
        neighbour.join();
    EXPECT_EQ(served, kRequests) << reopened << " connections of the neighbours reopened";
}

}  // namespace
