// Figure 3: from the start of the process to its first painted window, and its peak memory;
// the program's start-up harness against a minimal dialog program.
#include <cstdio>

#include "bench/Figures.h"

namespace bench {
namespace {

constexpr int kLaunchTimeoutMs = 30'000;

struct Launch {
    double ms = 0;
    double rssKb = 0;
    double frameBytes = 0;
    std::string error;
};

Launch LaunchOnce(const char* path) {
    const ProgramRun run = RunProgram({path}, kLaunchTimeoutMs);
    Launch launch;
    long long shown = 0;
    int width = 0;
    int height = 0;
    if (!run.Succeeded() ||
        std::sscanf(run.output.c_str(), "shown %lld %d %d", &shown, &width, &height) != 3) {
        launch.error = std::string(path) + (run.timedOut ? " showed no window" : " failed") + "\n" +
                       run.errors;
        return launch;
    }
    launch.ms = static_cast<double>(shown - run.startNanos) / 1e6;
    launch.rssKb = static_cast<double>(run.usage.ru_maxrss);
    launch.frameBytes = 4.0 * width * height;
    return launch;
}

}  // namespace

StartupResult MeasureStartup(const Sizes& sizes) {
    StartupResult result;
    std::vector<double> korvexMs, minimalMs, korvexRss, minimalRss;
    // One untimed launch each first: the first start of a program reads its files from disk.
    for (int run = -1; run < sizes.startupRuns; ++run) {
        // Alternating, so that a slow moment of the machine hits both programs alike.
        const Launch minimal = LaunchOnce(KORVEX_BENCH_MINIMAL);
        const Launch korvex = LaunchOnce(KORVEX_BENCH_STARTUP);
        for (const Launch* launch : {&minimal, &korvex}) {
            if (!launch->error.empty()) {
                result.error = launch->error;
                return result;
            }
        }
        result.korvexFrameBytes = korvex.frameBytes;
        result.minimalFrameBytes = minimal.frameBytes;
        if (run < 0)
            continue;
        minimalMs.push_back(minimal.ms);
        minimalRss.push_back(minimal.rssKb);
        korvexMs.push_back(korvex.ms);
        korvexRss.push_back(korvex.rssKb);
    }
    result.korvexMs = Median(korvexMs);
    result.minimalMs = Median(minimalMs);
    result.korvexRssKb = Median(korvexRss);
    result.minimalRssKb = Median(minimalRss);
    return result;
}

}  // namespace bench
