// korvex-switch-sim: plays the HDMI matrix switch on a pseudo-terminal.

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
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
volatile std::sig_atomic_t g_unplugRequested = 0;

void OnStopSignal(int) {
    g_stopRequested = 1;
}

void OnUnplugSignal(int) {
    g_unplugRequested = 1;
}

// Says where the switch can be reached: in the log, and on standard output when there is no
// link (a client may open the path as soon as it sees it, so this comes last).
void Announce(switch_sim::Log& log, const switch_sim::PseudoTerminal& pty,
              const std::optional<switch_sim::SymlinkGuard>& link, const std::string& linkPath) {
    if (link) {
        log.Line("listening on " + pty.SlavePath() + " as " + linkPath);
        return;
    }
    log.Line("listening on " + pty.SlavePath());
    std::printf("%s\n", pty.SlavePath().c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) try {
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
    const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : stopSignals) {
        sigaddset(&handled, signal);
    }
    sigaddset(&handled, SIGUSR1);
    sigset_t sleepMask;
    sigprocmask(SIG_BLOCK, &handled, &sleepMask);
    for (const int signal : stopSignals) {
        sigdelset(&sleepMask, signal);
    }
    sigdelset(&sleepMask, SIGUSR1);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnStopSignal;
    for (const int signal : stopSignals) {
        sigaction(signal, &action, nullptr);
    }
    action.sa_handler = OnUnplugSignal;
    sigaction(SIGUSR1, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Log log(options.logPath);
    auto pty = std::make_unique<PseudoTerminal>();
    std::optional<SymlinkGuard> link;
    if (!options.linkPath.empty()) {
        link.emplace(options.linkPath, pty->SlavePath());
    }
    Server server(options, *pty, log);
    Announce(log, *pty, link, options.linkPath);
    while (server.Run(sleepMask, g_stopRequested, g_unplugRequested) == RunEnd::kUnplug) {
        g_unplugRequested = 0;
        // The old master closes first, so its client sees the hang-up of an unplugged
        // adapter; the new line then takes the old one's name.
        pty.reset();
        pty = std::make_unique<PseudoTerminal>();
        if (link) {
            link->Retarget(pty->SlavePath());
        }
        server.Replug(*pty);
        Announce(log, *pty, link, options.linkPath);
    }
    return 0;
} catch (const std::exception& error) {
    // Whatever fails, from the options on, ends the program with its reason.
    std::fprintf(stderr, "korvex-switch-sim: %s\n", error.what());
    return kExitFailure;
}
