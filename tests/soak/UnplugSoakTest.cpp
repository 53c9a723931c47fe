// The switch's adapter unplugged while connected, over and over: each time exactly one error
// box, no spinning while the line is gone, and "Disconnect" then "Connect" brings it back.
#include <sstream>
#include <thread>

#include "SoakDialog.h"

namespace {

using namespace std::chrono_literals;

// Looked at without pumping the UI thread: a monitor thread that spins, or that keeps
// reporting, shows here.
constexpr auto kQuietWindow = 300ms;
// A thread spinning through the 300 ms window would use nearly all of it; a tenth leaves room for
// the coarse ticks the CPU times are counted in.
constexpr auto kMonitorCpuBound = 30ms;
// Covers every thread, the monitor included, hence the wider bound.
constexpr auto kProcessCpuBound = 100ms;

using UnplugSoak = SoakDialogTest;

// The boxes add up over the whole test, so round n expects n of them. Each round must end
// connected, because the next one unplugs a live line.
TEST_F(UnplugSoak, EachUnplugIsReportedOnceAndReconnectWorks) {
    const int rounds = LongSoak() ? 100 : 10;
    ASSERT_NO_FATAL_FAILURE(StartSwitch({}));
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(StatusBecomes("Load all ports success!"));

    std::chrono::milliseconds worstMonitor{0};
    std::chrono::milliseconds worstProcess{0};
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("unplug " + std::to_string(round));
        ASSERT_TRUE(sim->Unplug());
        ASSERT_TRUE(PumpUntil([&] { return BoxCount() >= static_cast<std::size_t>(round); }))
            << "the lost line was not reported";

        const auto monitorBefore = ThreadCpuTime("korvex-serial");
        const auto processBefore = ProcessCpuTime();
        // Reports raised during this sleep stay queued for the UI thread, so it is the cost of the
        // monitor that is measured and not the handling of boxes.
        std::this_thread::sleep_for(kQuietWindow);
        const auto monitor = ThreadCpuTime("korvex-serial") - monitorBefore;
        const auto process = ProcessCpuTime() - processBefore;
        worstMonitor = std::max(worstMonitor, monitor);
        worstProcess = std::max(worstProcess, process);
        EXPECT_LT(monitor, kMonitorCpuBound) << "the monitor thread spins";
        EXPECT_LT(process, kProcessCpuBound) << "the program is busy with a line that is gone";

        // The condition never holds, so this pumps for the full 100 ms and lets any queued second
        // report become a box before the exact count below.
        PumpUntil([] { return false; }, 100ms);
        const std::vector<fw::MessageBoxRequest> boxes = Boxes();
        ASSERT_EQ(boxes.size(), static_cast<std::size_t>(round)) << boxes.back().text;
        EXPECT_EQ(boxes.back().caption, "Application Error");
        EXPECT_EQ(g_bConnected, 1) << "only the operator disconnects";

        // The same button disconnects while connected and connects otherwise; Connect() further
        // down presses it again.
        Click(idc::kConnect);
        ASSERT_EQ(g_bConnected, 0);
        EXPECT_EQ(Status(), "Uart Disconnect!");
        // The first such log entry comes from the start of the switch and each unplug adds one, so
        // round 1 waits for the second. Connecting earlier could find no line to open.
        ASSERT_TRUE(sim->WaitForLog("listening on", round + 1));
        ASSERT_NO_FATAL_FAILURE(Connect());
        ASSERT_TRUE(StatusBecomes("Load all ports success!"));
        // Moves to another button each round: round 1 takes the second, round 16 comes back to the
        // first.
        const int button = idc::kRouteButtonFirst + round % 16;
        Click(button);
        ASSERT_TRUE(StatusBecomes("Set success!"));
        EXPECT_TRUE(dlg->IsControlEnabled(button));
    }
    // Also catches a box raised by the last reconnect, after that round's own count.
    EXPECT_EQ(BoxCount(), static_cast<std::size_t>(rounds));

    std::ostringstream figures;
    figures << rounds << " unplugs, " << BoxCount() << " error boxes, " << rounds
            << " reconnects; CPU per " << kQuietWindow.count()
            << " ms unplugged: monitor thread <= " << worstMonitor.count()
            << " ms, process <= " << worstProcess.count() << " ms";
    ReportFigures("unplug", figures.str());
}

}  // namespace
