// The line share: two korvexctl processes and the window on one switch through korvexd at once.
// Each gets the replies to its own commands, and a change made by anyone reaches the window as
// the switch's own route report.
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/DialogFixture.h"
#include "tests/service/ServiceFixture.h"

namespace {

// The window's button that routes `output` to `input`, both 1..4.
int RouteButton(int output, int input) {
    // The ids run in rows of four, one row per output, so output 1 on input 1 gives 1193 + 4 + 1 -
    // 1 = 1197 and output 4 on input 2 gives 1210. Nothing checks the range: input 5 would give
    // the first button of the next output.
    return 1193 + 4 * output + input - 1;
}

// Joins the window's fixture to a running korvexd. The waits below poll through PumpUntil instead
// of blocking, so the window can take reports while a child process is still running.
class LineShareTest : public ThreadedDialogTest, public ServiceRig {
protected:
    void TearDown() override {
        ThreadedDialogTest::TearDown();  // the window lets go of the line share first
        // The variable belongs to the whole process, so without this a later test would inherit
        // the address of a service that has gone.
        unsetenv("KORVEX_COM1");
    }

    // Puts the program and its port in front of `args`, so callers pass just the subcommand and
    // its own flags. The list is copied into the task, which therefore doesn't depend on this
    // call's locals.
    std::future<ChildRun> Korvexctl(std::vector<std::string> args) const {
        args.insert(args.begin(), {KORVEXCTL, "--port", service->LineShareUrl()});
        // std::launch::async starts the child at once on its own thread. A deferred task would
        // report `deferred` to the zero wait in Ready and not become ready there.
        return std::async(std::launch::async,
                          [args] { return RunChild(args, EnvironmentWithoutDisplay()); });
    }

    bool StatusBecomes(const std::string& text) {
        return PumpUntil([&] { return Status() == text; });
    }
    // Outputs count from 1 and the label ids from kRouteLabelFirst, hence the - 1.
    bool LabelBecomes(int output, const std::string& text) {
        return PumpUntil([&] { return Text(idc::kRouteLabelFirst + output - 1) == text; });
    }
    // Asks without blocking whether the child has ended, for up to 40 seconds. Once it is true,
    // get() returns at once; when it is false, the future's destructor still waits for the child.
    bool Ready(std::future<ChildRun>& run) {
        return PumpUntil(
            [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(40));
    }
};

// Both command lines and the button press overlap in one round, so they name different outputs and
// the end state doesn't depend on which came first.
struct Round {
    std::vector<std::string> first;
    std::string firstOut;
    std::vector<std::string> second;
    std::string secondOut;
    int button;                       // the window's route button pressed meanwhile
    // Indexed by output - 1, and cumulative: an output the round leaves alone keeps its earlier
    // label.
    std::vector<std::string> labels;  // the window's route labels after the round
};

TEST_F(LineShareTest, KorvexctlTwiceAndTheWindowEachGetTheirOwnReplies) {
    Start({"--delay", "20"});
    // The address exists once Start has run, so the variable is set between that and the click
    // that connects.
    setenv("KORVEX_COM1", service->LineShareUrl().c_str(), 1);
    Click(idc::kConnect);
    ASSERT_EQ(g_bConnected, 1) << LastBoxText();
    // The rounds start after the window has finished loading, so its own first reads don't mix
    // with the replies under test.
    ASSERT_TRUE(StatusBecomes("Load all ports success!")) << service->Log();

    // Compared as text, closing newline included, so the order of the keys and the spacing count
    // too.
    const std::string edid3 =
        R"({"edid":{"3d":false,"audio":[],"copy_source":1,"deep_colour":[30],"dvi":false,)"
        R"("mode":"dip","speakers":["FL/FR"],"video":["4K2K","1080P","1080I","720P","480/576P",)"
        R"("480/576I","1680*1050","1440*900","1280*1024","1024*768","800*600","640*480"],)"
        R"("ycbcr422":true,"ycbcr444":true},"input":3})"
        "\n";
    // In round one korvexctl puts outputs 1 and 2 on input 2 and the window puts 4 on 2, while 3
    // stays on 3: labels 2, 2, 3, 2. In round two korvexctl puts 3 on 4 and 1 on 1 and the window
    // puts 2 on 3, giving 1, 3, 4, 2.
    const Round rounds[] = {
        {{"--json", "route", "1", "2", "2", "2"},
         "{\"routes\":{\"1\":2,\"2\":2}}\n",
         {"--json", "edid", "show", "3"},
         edid3,
         RouteButton(4, 2),
         {"2", "2", "3", "2"}},
        {{"--json", "route", "3", "4", "1", "1"},
         "{\"routes\":{\"1\":1,\"3\":4}}\n",
         {"edid", "show", "1"},
         "Input 1\n"
         "  Mode:        dip\n"
         "  Copy source: TV 1\n"
         "  Video:       4K2K 1080P 1080I 720P 480/576P 480/576I 1680*1050 1440*900 1280*1024 "
         "1024*768 800*600 640*480\n"
         "  Deep colour: 30Bit\n"
         "  YCbCr:       4:4:4 yes, 4:2:2 yes\n"
         "  3D:          no\n"
         "  DVI:         no\n"
         "  Speakers:    FL/FR\n",
         RouteButton(2, 3),
         {"1", "3", "4", "2"}},
    };
    for (const Round& round : rounds) {
        // Both children are started before the click and waited for after it, which lets the three
        // clients contend for the line.
        std::future<ChildRun> first = Korvexctl(round.first);
        std::future<ChildRun> second = Korvexctl(round.second);
        Click(round.button);
        ASSERT_TRUE(Ready(first));
        ASSERT_TRUE(Ready(second));
        // get() empties the future, so the result is kept for the checks on exit code, output and
        // error text.
        const ChildRun one = first.get();
        const ChildRun two = second.get();
        EXPECT_EQ(one.exitCode, 0) << one.err;
        EXPECT_EQ(one.out, round.firstOut);
        EXPECT_EQ(two.exitCode, 0) << two.err;
        EXPECT_EQ(two.out, round.secondOut);
        EXPECT_TRUE(StatusBecomes("Set success!"));
        for (int output = 1; output <= 4; ++output)
            EXPECT_TRUE(LabelBecomes(output, round.labels[output - 1]))
                << "output " << output << ": " << Text(idc::kRouteLabelFirst + output - 1);
    }
    // A new process reads the routes back after both rounds; they must match the last labels, 1,
    // 3, 4, 2.
    std::future<ChildRun> routes = Korvexctl({"--json", "routes"});
    ASSERT_TRUE(Ready(routes));
    EXPECT_EQ(routes.get().out, "{\"routes\":{\"1\":1,\"2\":3,\"3\":4,\"4\":2}}\n");
    EXPECT_EQ(BoxCount(), 0u) << LastBoxText();
}

TEST_F(LineShareTest, TheWindowFollowsRoutesSetOverHttpAndTheServiceFollowsTheWindow) {
    Start();
    setenv("KORVEX_COM1", service->LineShareUrl().c_str(), 1);
    Click(idc::kConnect);
    ASSERT_EQ(g_bConnected, 1) << LastBoxText();
    ASSERT_TRUE(StatusBecomes("Load all ports success!")) << service->Log();

    // The set names outputs 2 and 4 alone. The window didn't ask for the change, so its labels are
    // waited for and not read at once.
    ASSERT_EQ(Api("PUT", "/api/v1/routes", R"({"2": 3, "4": 1})").status, 200);
    EXPECT_TRUE(LabelBecomes(2, "3"));
    EXPECT_TRUE(LabelBecomes(4, "1"));
    // The scene is stored by PUT and put in force by the POST that follows; %20 stands for the
    // blanks in its name.
    ASSERT_EQ(
        Api("PUT", "/api/v1/scenes/All%20on%202", R"({"1": 2, "2": 2, "3": 2, "4": 2})").status,
        200);
    ASSERT_EQ(Api("POST", "/api/v1/scenes/All%20on%202/apply").status, 200);
    for (int output = 1; output <= 4; ++output)
        EXPECT_TRUE(LabelBecomes(output, "2")) << output;

    EventStream events(service->ApiPort());
    // The first event has to be in before the click, or the route event wouldn't be the one at
    // index 1.
    ASSERT_TRUE(events.WaitForEvents(1));
    Click(RouteButton(3, 4));
    ASSERT_TRUE(StatusBecomes("Set success!"));
    ASSERT_TRUE(events.WaitForEvents(2));
    EXPECT_EQ(events.Events()[1].type, "route");
    const Json::Value routed = JsonOf(events.Events()[1].data);
    // The event carries just the output that changed, not the four routes.
    EXPECT_EQ(routed["routes"], JsonOf(R"({"3": 4})"));
    // Who routed it: the window, as a client of the line share.
    EXPECT_EQ(routed["by"].asString().rfind("line 127.0.0.1:", 0), 0u) << routed["by"];
    EXPECT_EQ(Api("GET", "/api/v1/state").Json()["routes"]["3"], 4);
    EXPECT_EQ(BoxCount(), 0u) << LastBoxText();
}

TEST_F(LineShareTest, KorvexctlOnAnOutputLockedByAnotherAddressSaysItMayBeLocked) {
    Start();
    const HttpReply locked =
        Http(service->ApiPort(), "PUT", "/api/v1/locks", R"({"1": "lock"})", {}, "127.0.0.2");
    ASSERT_EQ(locked.status, 200) << locked.body;
    std::future<ChildRun> route = Korvexctl({"route", "1", "2"});
    ASSERT_TRUE(Ready(route));
    const ChildRun run = route.get();
    EXPECT_EQ(run.exitCode, 1);
    // The whole message is compared: it repeats the command, gives the switch's answer and offers
    // both possible causes.
    EXPECT_EQ(run.err,
              "korvexctl: route 1 2: the switch refused it (S0900L): the output may be locked or "
              "the line busy\n");
}

}  // namespace
