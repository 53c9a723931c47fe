// korvex-switch-sim: plays the HDMI matrix switch on a pseudo-terminal.

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/switch_sim/Link.h"
#include "tools/switch_sim/Log.h"
#include "tools/switch_sim/Options.h"
#include "tools/switch_sim/Pty.h"
#include "tools/switch_sim/Server.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

volatile std::sig_atomic_t g_stopRequested = 0;

void OnStopSignal(int) {
    g_stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace switch_sim;

    const auto parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (std::holds_alternative<HelpRequested>(parsed)) {
        std::fputs(Usage().c_str(), stdout);
        return 0;
    }
    if (const auto* error = std::get_if<OptionError>(&parsed)) {
        std::fprintf(stderr, "korvex-switch-sim: %s (see --help)\n", error->message.c_str());
        return kExitUsage;
    }
    const Options& options = std::get<Options>(parsed);

    // Blocked from here on and let through only while the loop sleeps: a stop request during
    // start-up waits for the first sleep and still ends in a clean exit.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stopSignals, signal);
    }
    sigset_t sleepMask;
    sigprocmask(SIG_BLOCK, &stopSignals, &sleepMask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigdelset(&sleepMask, signal);
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);

    try {
        Log log(options.logPath);
        PseudoTerminal pty;
        std::optional<SymlinkGuard> link;
        if (options.linkPath.empty()) {
            log.Line("listening on " + pty.SlavePath());
        } else {
            link.emplace(options.linkPath, pty.SlavePath());
            log.Line("listening on " + pty.SlavePath() + " as " + options.linkPath);
        }
        Server server(options, pty, log);
        // Announced last: whoever sees the path may open it at once.
        if (!link) {
            std::printf("%s\n", pty.SlavePath().c_str());
            std::fflush(stdout);
        }
        server.Run(sleepMask, g_stopRequested);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvex-switch-sim: %s\n", error.what());
        return kExitFailure;
    }
    return 0;
}
