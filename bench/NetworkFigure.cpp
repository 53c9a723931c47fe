// Figure 6: the switch behind ser2net. Route presses through the widget over the emulator's
// pty, over ser2net's raw TCP accepter and over its RFC 2217 accepter, all in one run; beside
// them the same exchange written directly on the pty and by a plain socket client through
// ser2net, whose difference is ser2net's own forwarding delay.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchDialog.h"
#include "bench/Figures.h"
#include "support/Ser2net.h"
#include "support/SwitchSim.h"

namespace bench {
namespace {

constexpr auto kReplyTimeout = std::chrono::seconds(10);

// A plain client of ser2net's raw accepter.
int ConnectPlain(const std::string& url) {
    return ConnectLoopback(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
}

std::unique_ptr<Ser2net> StartSer2net(const std::string& device) {
    auto server = std::make_unique<Ser2net>(device);
    if (!server->Running())
        Fail("ser2net did not start: " + server->Log());
    return server;
}

}  // namespace

int NetworkRoundTripChild(int& argc, char** argv, const Sizes& sizes) {
    SwitchSim sim;
    if (!sim.Started())
        Fail("the switch emulator did not start");

    QtSession session(argc, argv);
    {
        BenchDlg dlg;
        for (const std::string name : {"pty", "tcp", "rfc2217"}) {
            // A ser2net of its own for each client: ser2net lets the device go some time after
            // a client has gone, and refuses the next one until then.
            std::unique_ptr<Ser2net> server;
            std::string port = sim.LinkPath();
            if (name != "pty") {
                server = StartSer2net(sim.LinkPath());
                port = name == "tcp" ? server->RawUrl() : server->Rfc2217Url();
            }
            dlg.Connect(port);
            if (!dlg.RunUntil([&dlg] { return dlg.Status() == "Load all ports success!"; },
                              kReplyTimeout))
                Fail("no reply to the query of all routes over " + name);
            const std::vector<double> times = PressRouteButtons(dlg, sizes.presses);
            dlg.Disconnect();
            Report("korvex_" + name + "_median_ms", Median(times));
            Report("korvex_" + name + "_p99_ms", Percentile(times, 0.99));
        }
    }

    const int pty = open(sim.LinkPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty < 0)
        Fail("cannot open " + sim.LinkPath() + ": " + std::strerror(errno));
    MakeRaw(pty);
    Report("direct_pty_median_ms", Median(ExchangeOn(pty, sizes.presses)));
    close(pty);
    const std::unique_ptr<Ser2net> server = StartSer2net(sim.LinkPath());
    const int socket = ConnectPlain(server->RawUrl());
    Report("socket_tcp_median_ms", Median(ExchangeOn(socket, sizes.presses)));
    close(socket);
    return 0;
}

}  // namespace bench
