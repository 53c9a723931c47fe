// Figure 8: the session's cost per received byte. A flood of route reports with line noise
// goes through a pseudo-terminal once, so that it is cut into the pieces a tty delivers; those
// pieces are then fed to a session, again and again, and the CPU it takes is divided by the
// bytes. The same pieces summed byte by byte are the baseline: what touching each byte costs.
// A line read as it trickles in at 115200 baud gives a byte or two per read: the flood fed one
// byte per call bounds that case.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include "bench/Figures.h"
#include "session/Session.h"
#include "tools/switch_sim/Noise.h"

namespace bench {
namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr int kPollMs = 60'000;

struct ReportFlood {
    std::string bytes;
    std::array<std::int32_t, 4> finalRoutes{};
};

ReportFlood BuildReportFlood(std::size_t size) {
    std::mt19937 random(1203);
    std::uniform_int_distribution<int> port(0, 3);
    ReportFlood flood;
    while (flood.bytes.size() < size) {
        const int output = port(random);
        const int input = port(random);
        const std::string report = {
            'S', '0', static_cast<char>('0' + output), '0', static_cast<char>('0' + input), 'L'};
        flood.bytes += switch_sim::AddNoise(report, random);
        flood.finalRoutes[output] = input;
    }
    return flood;
}

// The flood as a tty's reads deliver it.
std::vector<std::string> PiecesOffATty(const std::string& flood) {
    const PseudoTerminal pty = OpenPseudoTerminal();
    const int slave = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        Fail("cannot open " + pty.slavePath + ": " + std::strerror(errno));
    MakeRaw(slave);
    FloodPlayer player(pty.master, flood, false);
    close(pty.master);
    player.Go();
    std::vector<std::string> pieces;
    std::size_t got = 0;
    char buffer[kReadChunk];
    while (got < flood.size()) {
        pollfd ready{slave, POLLIN, 0};
        if (poll(&ready, 1, kPollMs) == 0)
            Fail("the flood did not arrive");
        const ssize_t n = read(slave, buffer, sizeof buffer);
        if (n > 0) {
            pieces.emplace_back(buffer, static_cast<std::size_t>(n));
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            Fail(std::string("read: ") + std::strerror(errno));
        }
    }
    close(slave);
    return pieces;
}

}  // namespace

int SessionFeedChild(const Sizes& sizes) {
    const ReportFlood flood = BuildReportFlood(sizes.floodBytes);
    const std::vector<std::string> pieces = PiecesOffATty(flood.bytes);
    std::vector<double> perByte;
    std::vector<double> singlePerByte;
    std::vector<double> plainPerByte;
    unsigned sum = 0;
    for (int run = 0; run < sizes.floodRuns; ++run) {
        session::Session session;
        session.Connected();
        std::size_t events = 0;
        double start = ProcessCpuSeconds();
        for (const std::string& piece : pieces)
            events += session.Feed(piece).size();
        perByte.push_back((ProcessCpuSeconds() - start) * 1e6 /
                          static_cast<double>(flood.bytes.size()));
        for (int output = 0; output < 4; ++output) {
            if (session.State().routes[output] != flood.finalRoutes[output])
                Fail("route of output " + std::to_string(output + 1) + " is wrong after the flood");
        }
        if (events == 0)
            Fail("the flood gave no events");
        session::Session single;
        single.Connected();
        start = ProcessCpuSeconds();
        for (const char ch : flood.bytes)
            events += single.Feed(std::string_view(&ch, 1)).size();
        singlePerByte.push_back((ProcessCpuSeconds() - start) * 1e6 /
                                static_cast<double>(flood.bytes.size()));
        start = ProcessCpuSeconds();
        for (const std::string& piece : pieces) {
            for (const char ch : piece)
                sum += static_cast<unsigned char>(ch);
        }
        plainPerByte.push_back((ProcessCpuSeconds() - start) * 1e6 /
                               static_cast<double>(flood.bytes.size()));
    }
    Report("bytes", static_cast<double>(flood.bytes.size()));
    Report("pieces", static_cast<double>(pieces.size()));
    Report("us_per_byte", Median(perByte));
    Report("single_us_per_byte", Median(singlePerByte));
    Report("plain_us_per_byte", Median(plainPerByte));
    Report("checksum", sum % 2);
    return 0;
}

}  // namespace bench
