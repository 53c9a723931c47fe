// The benchmark's figures. Each child entry point runs in a process of its own (the driver
// starts korvex-bench again with --child NAME) and reports "name value" lines.
#pragma once

#include <string>
#include <vector>

#include "bench/Support.h"

namespace bench {

// 1. Receive cost, CPU per byte: the dialog on a flooded pseudo-terminal, and a plain read loop.
int ReceiveKorvexChild(int& argc, char** argv, const Sizes& sizes);
int ReceivePlainChild(const Sizes& sizes);
// The flood's make-up, for the table.
std::string FloodDescription();

// 2. Route command round trip against the emulator, paced at `paceBaud` (0: unpaced), and
// the same exchange written and read directly on the emulator's terminal.
int RoundTripChild(int& argc, char** argv, const Sizes& sizes, int paceBaud);

// Route button presses through the widget until "Set success!" shows, one time each.
class BenchDlg;
std::vector<double> PressRouteButtons(BenchDlg& dlg, int presses);
// The same exchange without the program on an open device or socket: write the command, read
// until the "L" of the reply.
std::vector<double> ExchangeOn(int fd, int exchanges);
// The n-th exchange of that series (the routes go round the 16 output and input pairs), in ms.
double ExchangeOnce(int fd, int n);

// 6. The switch behind ser2net: the round trip over raw TCP and RFC 2217 beside the direct pty
// and a plain socket client, and the receive cost over TCP (the dialog on a flooded pty that
// ser2net serves).
int NetworkRoundTripChild(int& argc, char** argv, const Sizes& sizes);
int ReceiveKorvexTcpChild(int& argc, char** argv, const Sizes& sizes);

// 4. Idle CPU and wake-ups, without and with a connection to the emulator.
int IdleChild(int& argc, char** argv, const Sizes& sizes);

// 5. Page refresh and data exchange, and a round of plain check boxes.
int RefreshChild(int& argc, char** argv, const Sizes& sizes);

// 8. The session's CPU per received byte: route reports with noise, in the pieces a tty gives.
int SessionFeedChild(const Sizes& sizes);

// 9 and 10. korvexd on the emulator: a route through PUT /api/v1/routes and a round trip
// through the line share, against the same exchange directly on the pty and through ser2net.
int ServiceRoundTripChild(const Sizes& sizes);
// 11. GET /api/v1/state under wrk, against nginx serving the same bytes.
int ServiceThroughputChild(const Sizes& sizes);
// 12. Idle event subscribers: the service's memory with them, and a route change reaching them.
int ServiceSubscribersChild(const Sizes& sizes);
// 13. How long a client waits for the loop while wrk, the subscribers and route changes load it.
int ServiceStallChild(const Sizes& sizes);

// 14. A route through MQTT, from the command's publish to its retained state, against a route
// through HTTP; 15. what the broker carries for one route change with many switches on it.
int MqttRouteChild(const Sizes& sizes);
int MqttRoomsChild(const Sizes& sizes);

// 16. A building: many switches, each an emulator with its own korvexd, on one broker; what
// each service costs idle, how fast all are online again after the broker restarts, what
// Home Assistant's restart and one route change make the broker carry.
int BuildingChild(const Sizes& sizes);

// 17. Route changes as fast as the switch takes them, each to every events subscriber: what
// waits inside the service meanwhile and how late the last event reaches them.
int ServiceBacklogChild(const Sizes& sizes);

// 18. A route through the router protocol, from the routing block written to the one pushed for
// it, against a route through HTTP; and a route change reaching 64 router clients.
int VideohubChild(const Sizes& sizes);

// 19. A route over HTTPS on one keep-alive connection against the same over HTTP, and what a
// new HTTPS connection pays for its handshake.
int TlsChild(const Sizes& sizes);

// 3. Start-up: run in the driver itself, which starts the programs and waits for them.
struct StartupResult {
    double korvexMs = 0;
    double minimalMs = 0;
    double korvexRssKb = 0;
    double minimalRssKb = 0;
    // Bytes of one frame of the first window (4 a pixel), which a window's memory must hold.
    double korvexFrameBytes = 0;
    double minimalFrameBytes = 0;
    std::string error;
};
StartupResult MeasureStartup(const Sizes& sizes);

// 6. A korvexctl route process against the emulator, and a pyserial script doing the same:
// medians of whole processes, run in the driver like the start-up.
struct CliResult {
    double korvexctlMs = 0;
    double pythonMs = 0;
    std::string error;
};
CliResult MeasureCli(const Sizes& sizes);

}  // namespace bench
