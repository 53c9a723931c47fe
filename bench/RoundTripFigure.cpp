// Figure 2: a route button press through the widget until "Set success!" shows, against the
// same command written and its acknowledgement read directly on the emulator's terminal.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bench/BenchDialog.h"
#include "bench/Figures.h"
#include "protocol/CommandFrame.h"
#include "support/SwitchSim.h"
#include "ui/ControlIds.h"

namespace bench {
namespace {

// Applies to each wait on its own, not to a whole series of presses.
constexpr auto kReplyTimeout = std::chrono::seconds(10);
// Both ids belong to the range, hence the 1.
constexpr int kRouteButtons = idc::kRouteButtonLast - idc::kRouteButtonFirst + 1;

double ElapsedMs(std::int64_t since) {
    return static_cast<double>(MonotonicNanos() - since) / 1e6;
}

}  // namespace

// Goes through the route buttons in turn and starts again after the last. The dialog must be
// connected and idle, since the result of a press is recognised by the status text alone.
std::vector<double> PressRouteButtons(BenchDlg& dlg, int presses) {
    std::vector<double> times;
    const auto acknowledged = [&dlg] { return dlg.Status() == "Set success!"; };
    for (int n = 0; n < presses; ++n) {
        // Repaints of the last press are done before the next one, as between a person's
        // presses.
        QCoreApplication::processEvents();
        // Taken before the click, so the widget's own handling counts as part of the round trip.
        const std::int64_t start = MonotonicNanos();
        dlg.Click(idc::kRouteButtonFirst + n % kRouteButtons);
        // Without this check the "Set success!" of the previous press could end the wait below at
        // once, and the time would mean nothing.
        if (dlg.Status() != "Waiting...")
            Fail("a route press did not start a wait");
        if (!dlg.RunUntil(acknowledged, kReplyTimeout))
            Fail("no acknowledgement of press " + std::to_string(n + 1));
        times.push_back(ElapsedMs(start));
    }
    return times;
}

// Takes the buttons in the same order as PressRouteButtons: n = 6 is button 6 and becomes
// RouteCommand(1, 2).
double ExchangeOnce(int fd, int n) {
    const int timeoutMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kReplyTimeout).count());
    const int button = n % kRouteButtons;
    const CommandFrame<10> command = RouteCommand(button / 4, button % 4);
    // The command is built before the clock starts, so just the write and the wait for the reply
    // are timed.
    const std::int64_t start = MonotonicNanos();
    if (!WriteAll(fd, command.c_str(), std::strlen(command.c_str())))
        Fail(std::string("write: ") + std::strerror(errno));
    // Only the last byte of each read is looked at. That is enough because one command is out at a
    // time and its reply ends in 'L'; a reply that comes in pieces keeps the loop going.
    for (char last = 0; last != 'L';) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) == 0)
            Fail("no acknowledgement of exchange " + std::to_string(n + 1));
        char buffer[64];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            last = buffer[got - 1];
        else if (got == 0 || errno != EINTR)
            Fail(std::string("read: ") + std::strerror(errno));
    }
    return ElapsedMs(start);
}

// The descriptor stays the caller's to close, and must already be in raw mode if it is a terminal.
std::vector<double> ExchangeOn(int fd, int exchanges) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(exchanges));
    for (int n = 0; n < exchanges; ++n)
        times.push_back(ExchangeOnce(fd, n));
    return times;
}

namespace {

// The same exchange without the program, on the emulator's terminal.
std::vector<double> ExchangeDirectly(const std::string& path, int exchanges) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        Fail("cannot open " + path + ": " + std::strerror(errno));
    // The acknowledgement has no line end, so without raw mode read would not return it.
    MakeRaw(fd);
    std::vector<double> times = ExchangeOn(fd, exchanges);
    close(fd);
    return times;
}

}  // namespace

// Measures the dialog first and the bare terminal second, on the same emulator. A paceBaud of 0 or
// less starts the emulator without --pace.
int RoundTripChild(int& argc, char** argv, const Sizes& sizes, int paceBaud) {
    std::vector<std::string> options;
    if (paceBaud > 0)
        options = {"--pace", std::to_string(paceBaud)};
    SwitchSim sim(options);
    if (!sim.Started())
        Fail("the switch emulator did not start");

    QtSession session(argc, argv);
    std::vector<double> pressTimes;
    {
        // The inner block destroys the dialog before the direct exchange opens the same terminal,
        // so two readers never compete for a reply.
        BenchDlg dlg;
        dlg.Connect(sim.LinkPath());
        // The replies to the first query must be in before any press, or they would mix with the
        // first measured acknowledgement.
        if (!dlg.RunUntil([&dlg] { return dlg.Status() == "Load all ports success!"; },
                          kReplyTimeout))
            Fail("no reply to the query of all routes after connecting");
        pressTimes = PressRouteButtons(dlg, sizes.presses);
        dlg.Disconnect();
    }
    // Fetched before ExchangeDirectly sends its own route commands, which would otherwise be
    // counted too.
    const std::vector<std::string> received = sim.Received();
    const auto routeWrites = std::count_if(
        received.begin(), received.end(), [](const std::string& c) { return c.starts_with("SW"); });
    // Must match exactly: a lost command or one sent twice would make the times stand for
    // something other than one press.
    if (routeWrites != sizes.presses)
        Fail("the emulator received " + std::to_string(routeWrites) + " route commands for " +
             std::to_string(sizes.presses) + " presses");
    // As many samples as presses, so that both medians and percentiles rest on equal numbers.
    const std::vector<double> directTimes = ExchangeDirectly(sim.LinkPath(), sizes.presses);

    Report("korvex_median_ms", Median(pressTimes));
    Report("korvex_p99_ms", Percentile(pressTimes, 0.99));
    Report("direct_median_ms", Median(directTimes));
    Report("direct_p99_ms", Percentile(directTimes, 0.99));
    return 0;
}

}  // namespace bench
