// Figure 6: a whole korvexctl process routing one output (start, open, command, acknowledgement,
// exit) against the emulator, beside a Python 3 script with pyserial doing the same exchange.
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "support/SwitchSim.h"

namespace bench {
namespace {

constexpr int kRunTimeoutMs = 30'000;

double RunOnceMs(const std::vector<std::string>& argv) {
    const ProgramRun run = RunProgram(argv, kRunTimeoutMs);
    const std::int64_t ended = MonotonicNanos();
    if (!run.Succeeded())
        Fail(argv[0] + (run.timedOut ? " timed out" : " failed") + ": " + run.errors);
    return static_cast<double>(ended - run.startNanos) / 1e6;
}

}  // namespace

CliResult MeasureCli(const Sizes& sizes) {
    CliResult result;
    SwitchSim sim;
    if (!sim.Started()) {
        result.error = "the emulator did not start";
        return result;
    }
    const std::vector<std::string> korvexctl = {KORVEXCTL, "--port", sim.LinkPath(),
                                                "route",   "1",      "3"};
    const std::vector<std::string> python = {"/usr/bin/python3", KORVEX_BENCH_PYSERIAL,
                                             sim.LinkPath()};
    std::vector<double> korvexctlMs, pythonMs;
    try {
        // One untimed run each first, so that neither pays for reading its files from disk.
        for (int run = -1; run < sizes.startupRuns; ++run) {
            // Alternating, so that a slow moment of the machine hits both alike.
            const double py = RunOnceMs(python);
            const double ctl = RunOnceMs(korvexctl);
            if (run < 0)
                continue;
            pythonMs.push_back(py);
            korvexctlMs.push_back(ctl);
        }
    } catch (const Failure& failure) {
        result.error = failure.what();
        return result;
    }
    result.korvexctlMs = Median(korvexctlMs);
    result.pythonMs = Median(pythonMs);
    return result;
}

}  // namespace bench
