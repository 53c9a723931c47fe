// A second instance of the program on the port the first one holds: it is told it cannot
// open the port, and the first one goes on working.
#include "SoakDialog.h"

namespace {

using namespace std::chrono_literals;

using ExclusiveAccess = SoakDialogTest;

TEST_F(ExclusiveAccess, SecondInstanceCannotOpenThePortAndTheFirstKeepsWorking) {
    ASSERT_NO_FATAL_FAILURE(StartSwitch({}));
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(StatusBecomes("Load all ports success!"));

    ChildProcess second({KORVEX_SOAK_HARNESS, "--close-after", "300"});
    ASSERT_TRUE(second.Started());
    std::optional<int> exitCode;
    ASSERT_TRUE(PumpUntil([&] { return (exitCode = second.WaitForExit(0ms)).has_value(); }, 60s))
        << "the second instance did not end";
    second.Poll();
    EXPECT_EQ(*exitCode, 0);
    const std::vector<std::string> expected = {"box: Cannot open serial port", "connected: 0",
                                               "closing"};
    EXPECT_EQ(second.Lines(), expected);

    // The first instance still owns the line.
    Click(1203);  // "3" under "HDMI Output 2"
    EXPECT_TRUE(StatusBecomes("Set success!"));
    EXPECT_EQ(Text(1190), "3");
    Click(idc::kGetAllRoutes);
    EXPECT_TRUE(StatusBecomes("Load all ports success!"));
    EXPECT_EQ(Text(1190), "3");
    EXPECT_EQ(BoxCount(), 0u) << LastBoxText();
    EXPECT_EQ(sim->LogCount("client attached"), 1u);
    ReportFigures("exclusive", "second instance told \"" +
                                   (second.Lines().empty() ? "" : second.Lines().front()) +
                                   "\"; first instance then routed and read back the routes");
}

}  // namespace
