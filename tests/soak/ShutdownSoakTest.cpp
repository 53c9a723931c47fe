// Closing the window while bytes stream in: the program, a process of its own connected to a
// flooding switch, ends within a second every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "SoakSupport.h"
#include "support/SwitchSim.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kExitBound = 1s;
// Far past the bound: only a hang gets here, and then the test ends instead of waiting on.
constexpr auto kExitGiveUp = 20s;
// A flood that outlasts every run.
constexpr const char* kEndlessFlood = "1099511627776";

TEST(ShutdownSoak, ClosingTheWindowWhileBytesStreamInEndsTheProgramWithinASecond) {
    const int runs = LongSoak() ? 50 : 5;
    SwitchSim sim({"--flood", kEndlessFlood});
    ASSERT_TRUE(sim.Started());
    setenv("KORVEX_COM1", sim.LinkPath().c_str(), 1);

    std::chrono::milliseconds worst{0};
    unsigned long long streamed = 0;
    const std::regex kCut(R"(flood cut short after (\d+) bytes)");
    for (int run = 1; run <= runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Closed at different points of the stream.
        const int closeAfterMs = 300 + 100 * (run % 5);
        ChildProcess program({KORVEX_SOAK_HARNESS, "--close-after", std::to_string(closeAfterMs)});
        ASSERT_TRUE(program.Started());
        bool connected = false;
        std::optional<std::string> line;
        while ((line = program.ReadLine(30s)) && *line != "closing") {
            connected = connected || *line == "connected: 1";
            EXPECT_EQ(line->rfind("box: ", 0), std::string::npos) << *line;
        }
        ASSERT_TRUE(line) << "the program never came to close its window";
        const auto closing = Clock::now();
        const std::optional<int> exitCode = program.WaitForExit(kExitGiveUp);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closing);
        ASSERT_TRUE(exitCode) << "still running " << kExitGiveUp.count() << " s after the close";
        EXPECT_EQ(*exitCode, 0);
        EXPECT_TRUE(connected);
        worst = std::max(worst, took);
        if (!kSanitized) {
            EXPECT_LE(took, kExitBound) << "the program took " << took.count() << " ms to end";
        }

        // The switch saw the program go in the middle of its flood.
        ASSERT_TRUE(sim.WaitForLog("flood cut short", run)) << sim.Log();
    }
    const std::string log = sim.Log();
    for (std::sregex_iterator it(log.begin(), log.end(), kCut), end; it != end; ++it)
        streamed += std::stoull((*it)[1]);
    unsetenv("KORVEX_COM1");

    std::ostringstream figures;
    figures << runs << " closes under a flood (" << streamed / 1024
            << " KiB streamed in all); slowest exit " << worst.count() << " ms after the close";
    ReportFigures("shutdown", figures.str());
}

}  // namespace
