// Figure 1: CPU per received byte, from the terminal through CSerialPort and the hand-off to
// the dialog's character handler, against a read loop that does nothing with the bytes.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "bench/BenchDialog.h"
#include "bench/Figures.h"
#include "protocol/CommandFrame.h"
#include "protocol/ReplyActions.h"
#include "support/Ser2net.h"
#include "tools/switch_sim/Noise.h"

namespace bench {
namespace {

// Bytes a read may take at once: the same as the serial port's own reads.
constexpr std::size_t kReadChunk = 4096;
// FloodDescription prints this number too, so the figure's label follows the mix that BuildFlood
// makes.
constexpr int kRouteRepliesPerEdidReply = 3;
// ReceiveFloods allows this long for one whole run; the plain reader allows it for each wait in
// poll.
constexpr auto kFloodTimeout = std::chrono::minutes(5);

// The bytes go out unchanged in each run. finalRoutes is indexed by output and holds an input,
// both counted from 0.
struct Flood {
    std::string bytes;
    std::array<int, 4> finalRoutes{};  // what the dialog's routes must read afterwards
};

// Writes two digits, high one first. The second call passes the whole value, so it relies on
// NibbleToHex using just the low four bits.
void AppendHexByte(std::string& out, int value) {
    out.push_back(NibbleToHex(value >> 4));
    out.push_back(NibbleToHex(value));
}

// A reply of types 5..8 with random settings and zero to three audio descriptors.
std::string EdidReply(std::mt19937& random) {
    // Both ends are included: pick(5, 8) can give 5, 6, 7 or 8.
    auto pick = [&random](int first, int last) {
        return std::uniform_int_distribution<int>(first, last)(random);
    };
    std::string reply = "S";
    AppendHexByte(reply, pick(5, 8));
    // The shift binds tighter than the |, so picks of 3 and 2 make 0x32, sent as "32".
    AppendHexByte(reply, pick(0, 3) << 4 | pick(0, 2));
    // Five bytes, each with some bits held at zero: 0xF8 clears the low three bits, 0x30 leaves
    // just bits 4 and 5.
    for (const int usedBits : {0x7F, 0x7F, 0xF8, 0x30, 0x7F})
        AppendHexByte(reply, pick(0, 255) & usedBits);
    const int descriptors = pick(0, 3);
    // This byte counts the bytes that follow, two for each descriptor: three descriptors are
    // announced as "06", none as "00".
    AppendHexByte(reply, 2 * descriptors);
    for (int n = 0; n < descriptors; ++n) {
        // The first pick fills bits 3 to 6 and the second bits 0 to 2, so 14 and 7 make 0x77.
        AppendHexByte(reply, pick(1, 14) << 3 | pick(0, 7));
        AppendHexByte(reply, pick(0, 0x7F));
    }
    reply.push_back('L');
    return reply;
}

// Route and EDID replies in a fixed random order, each with line noise around it.
Flood BuildFlood(std::size_t size) {
    // The seed is constant, so the children that receive through the dialog and the plain reader
    // get the same bytes for the same size.
    std::mt19937 random(1197);
    Flood flood;
    std::uniform_int_distribution<int> port(0, 3);
    // The size is tested between groups, so the flood ends after a complete EDID reply and is
    // usually somewhat longer than asked. Per-byte results therefore divide by bytes.size(), not
    // by the requested size.
    while (flood.bytes.size() < size) {
        for (int n = 0; n < kRouteRepliesPerEdidReply; ++n) {
            const int output = port(random);
            const int input = port(random);
            // Output 2 and input 3 give "S0203L".
            std::string reply = "S0";
            reply += static_cast<char>('0' + output);
            reply += '0';
            reply += static_cast<char>('0' + input);
            reply += 'L';
            flood.bytes += switch_sim::AddNoise(reply, random);
            // A later reply for the same output replaces the earlier one, so what is left is what
            // the dialog must show at the end.
            flood.finalRoutes[output] = input;
        }
        flood.bytes += switch_sim::AddNoise(EdidReply(random), random);
    }
    return flood;
}

}  // namespace

std::string FloodDescription() {
    return std::to_string(kRouteRepliesPerEdidReply) + " route : 1 EDID reply, with noise";
}

namespace {

// The dialog connected to `port` takes the floods that player writes into the terminal.
int ReceiveFloods(int& argc, char** argv, const Sizes& sizes, const Flood& flood,
                  FloodPlayer& player, const std::string& port) {
    // Declared before the dialog, so it is destroyed after it.
    QtSession session(argc, argv);
    BenchDlg dlg;
    dlg.Connect(port);
    std::vector<double> perByte;
    for (int run = 0; run < sizes.floodRuns; ++run) {
        // The count of received bytes runs on from run to run, so each target starts from the
        // present count.
        const std::uint64_t target = dlg.received + flood.bytes.size();
        // CPU time, not elapsed time: sleeping until the terminal has more bytes adds nothing to
        // the figure.
        const double start = ProcessCpuSeconds();
        player.Go();
        if (!dlg.RunUntil([&] { return dlg.received >= target; }, kFloodTimeout))
            Fail("the flood did not arrive: " + std::to_string(dlg.received) + " of " +
                 std::to_string(target) + " bytes");
        // Seconds become microseconds per byte: 0.5 s for 1,000,000 bytes is 0.5.
        perByte.push_back((ProcessCpuSeconds() - start) * 1e6 /
                          static_cast<double>(flood.bytes.size()));
        // Arrival alone does not show that the bytes were understood, so the routes are compared
        // as well. This comes after the time was taken and costs the figure nothing.
        for (int output = 0; output < 4; ++output) {
            if (g_nRoute[output] != flood.finalRoutes[output])
                Fail("route of output " + std::to_string(output + 1) + " is " +
                     std::to_string(g_nRoute[output]) + " after the flood, not " +
                     std::to_string(flood.finalRoutes[output]));
        }
    }
    dlg.Disconnect();
    Report("bytes", static_cast<double>(flood.bytes.size()));
    Report("us_per_byte", Median(perByte));
    return 0;
}

}  // namespace

// The flood has to exist before the player is constructed, as the forked process works from its
// own copy.
int ReceiveKorvexChild(int& argc, char** argv, const Sizes& sizes) {
    const Flood flood = BuildFlood(sizes.floodBytes);
    const PseudoTerminal pty = OpenPseudoTerminal();
    // Forked before Qt starts any thread.
    FloodPlayer player(pty.master, flood.bytes, true);
    // The player keeps its own descriptor of the master across the fork, so this one is not needed
    // for writing.
    close(pty.master);
    return ReceiveFloods(argc, argv, sizes, flood, player, pty.slavePath);
}

// As ReceiveKorvexChild, but the dialog connects to ser2net's raw URL and ser2net opens the
// terminal.
int ReceiveKorvexTcpChild(int& argc, char** argv, const Sizes& sizes) {
    const Flood flood = BuildFlood(sizes.floodBytes);
    const PseudoTerminal pty = OpenPseudoTerminal();
    // Held open so that the terminal stays up between ser2net's opens.
    const int keeper = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keeper < 0)
        Fail("cannot open " + pty.slavePath + ": " + std::strerror(errno));
    FloodPlayer player(pty.master, flood.bytes, true);
    close(pty.master);
    Ser2net server(pty.slavePath);
    if (!server.Running())
        Fail("ser2net did not start: " + server.Log());
    const int result = ReceiveFloods(argc, argv, sizes, flood, player, server.RawUrl());
    // Closed once the floods are through and the dialog has disconnected.
    close(keeper);
    return result;
}

// The baseline needs neither Qt nor a dialog, hence no argc and argv.
int ReceivePlainChild(const Sizes& sizes) {
    const Flood flood = BuildFlood(sizes.floodBytes);
    const PseudoTerminal pty = OpenPseudoTerminal();
    const int slave = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        Fail("cannot open " + pty.slavePath + ": " + std::strerror(errno));
    // Must come before the first Go: a terminal in its default mode holds input back until a line
    // ends, and these replies have no line ends.
    MakeRaw(slave);
    FloodPlayer player(pty.master, flood.bytes, false);
    close(pty.master);

    std::vector<double> perByte;
    char buffer[kReadChunk];
    const int timeoutMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kFloodTimeout).count());
    for (int run = 0; run < sizes.floodRuns; ++run) {
        std::size_t got = 0;
        const double start = ProcessCpuSeconds();
        player.Go();
        while (got < flood.bytes.size()) {
            pollfd ready{slave, POLLIN, 0};
            const int polled = poll(&ready, 1, timeoutMs);
            if (polled == 0)
                Fail("the flood did not arrive on the plain reader");
            // An interrupted poll leaves -1 here with its own errno, so the test below handles it
            // like an interrupted read and the loop goes on.
            const ssize_t n = polled > 0 ? read(slave, buffer, sizeof buffer) : -1;
            if (n > 0)
                got += static_cast<std::size_t>(n);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                Fail(std::string("plain read: ") + std::strerror(errno));
        }
        perByte.push_back((ProcessCpuSeconds() - start) * 1e6 /
                          static_cast<double>(flood.bytes.size()));
    }
    close(slave);
    Report("bytes", static_cast<double>(flood.bytes.size()));
    Report("us_per_byte", Median(perByte));
    return 0;
}

}  // namespace bench
