// Figure 17: route changes as fast as the switch takes them, each an event for every events
// subscriber, subscribers that read all they get: what waits inside the service meanwhile (its
// memory) and how late the last change reaches them.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "bench/Figures.h"
#include "bench/Service.h"
#include "protocol/CommandFrame.h"
#include "support/SwitchSim.h"

namespace bench {
namespace {

constexpr int kSpareDescriptors = 256;
// Commands on the line share not yet acknowledged: enough that the switch never waits for the
// next one, fewer than a client may have waiting in the service.
constexpr int kInFlight = 8;
constexpr int kReplyTimeoutMs = 10'000;
constexpr std::int64_t kFollowTimeoutNanos = 300'000'000'000;

// The n-th route command: the outputs in turn, each to the input after the one it shows, so
// that every command changes a route, the first ones too (the emulator starts on 1:1 to 4:4).
CommandFrame<10> ChangeCommand(int n) {
    const int output = n % 4;
    return RouteCommand(output, (n / 4 + 1 + output) % 4);
}

struct Sent {
    std::int64_t first = 0;  // the first command written
    std::int64_t last = 0;   // the last acknowledgement read
};

// Writes `changes` route commands to the line share, kInFlight ahead of their
// acknowledgements, and reads those.
Sent SendChanges(int share, int changes) {
    Sent sent;
    sent.first = MonotonicNanos();
    int written = 0;
    int acknowledged = 0;
    while (acknowledged < changes) {
        for (; written < changes && written - acknowledged < kInFlight; ++written) {
            const CommandFrame<10> command = ChangeCommand(written);
            if (!WriteAll(share, command.c_str(), std::strlen(command.c_str())))
                Fail(std::string("write: ") + std::strerror(errno));
        }
        pollfd ready{share, POLLIN, 0};
        if (poll(&ready, 1, kReplyTimeoutMs) == 0)
            Fail("no acknowledgement of change " + std::to_string(acknowledged + 1));
        char buffer[512];
        const ssize_t got = read(share, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR))
            Fail(std::string("read of the line share: ") +
                 (got == 0 ? "closed" : std::strerror(errno)));
        // Each acknowledgement ends in its "L".
        for (ssize_t i = 0; i < got; ++i)
            acknowledged += buffer[i] == 'L' ? 1 : 0;
        sent.last = MonotonicNanos();
    }
    return sent;
}

}  // namespace

int ServiceBacklogChild(const Sizes& sizes) {
    AllowDescriptors(sizes.subscribers + kSpareDescriptors);
    SwitchSim sim;
    if (!sim.Started())
        Fail("the switch emulator did not start");
    Korvexd service(sim.LinkPath());
    const int share = ConnectLoopback(service.SharePort());
    EventSubscribers subscribers(service.ApiPort(), sizes.subscribers);
    const double beforeKb = ResidentKb(service.Pid());
    EventSubscribers::Followed followed;
    std::string followFailure;
    std::thread follow([&] {
        try {
            followed = subscribers.Follow(sizes.changes, kFollowTimeoutNanos);
        } catch (const Failure& failure) {
            followFailure = failure.what();
        }
    });
    std::string sendFailure;
    Sent sent;
    try {
        sent = SendChanges(share, sizes.changes);
    } catch (const Failure& failure) {
        sendFailure = failure.what();
    }
    follow.join();
    close(share);
    for (const std::string& failure : {sendFailure, followFailure}) {
        if (!failure.empty())
            Fail(failure);
    }
    std::vector<double> late;
    for (const std::int64_t read : followed.lastRead) {
        if (read != 0)
            late.push_back(static_cast<double>(read - sent.last) / 1e6);
    }
    Report("subscribers", sizes.subscribers);
    Report("changes", sizes.changes);
    Report("changes_per_second",
           sizes.changes / (static_cast<double>(sent.last - sent.first) / 1e9));
    Report("before_rss_kb", beforeKb);
    Report("peak_rss_kb", PeakResidentKb(service.Pid()));
    Report("after_rss_kb", ResidentKb(service.Pid()));
    Report("dropped", followed.closed);
    Report("last_late_median_ms", late.empty() ? 0 : Median(late));
    Report("last_late_max_ms", late.empty() ? 0 : Percentile(late, 1.0));
    return 0;
}

}  // namespace bench
