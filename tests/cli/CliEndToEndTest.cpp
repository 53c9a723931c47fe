// The real korvexctl against the switch emulator on a pseudo-terminal, with no display: what it
// sends, what it prints, and how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "serial/SerialDevice.h"
#include "serial/UniqueFd.h"
#include "support/ChildProcess.h"
#include "support/Ser2net.h"
#include "support/SwitchSim.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Runs the program with KORVEX_PORT naming the emulator's link, so a test reaches the emulator
// unless its arguments have a --port. `args` is taken by value because the program's path is put
// in front of it; `input` is what the program reads on standard input.
ChildRun Korvexctl(const SwitchSim& sim, std::vector<std::string> args,
                   const std::string& input = {}) {
    args.insert(args.begin(), KORVEXCTL);
    std::vector<std::string> environment = EnvironmentWithoutDisplay();
    environment.push_back("KORVEX_PORT=" + sim.LinkPath());
    return RunChild(args, environment, input);
}

// A file that cannot be opened reads as an empty string, so a comparison with the expected text
// fails instead of throwing.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder for the files of one test. Write creates or overwrites a file and gives its path for
// use as an argument; Path only forms a name, so it can also stand for a file that must not exist
// yet, and Path("") stands for the folder itself.
class Scratch {
public:
    std::string Write(const std::string& name, const std::string& text) const {
        const fs::path path = m_dir / name;
        // The stream is a temporary that ends with this statement, so the text is flushed and the
        // file closed before the program under test opens it.
        std::ofstream(path) << text;
        return path.string();
    }
    fs::path Path(const std::string& name) const { return m_dir / name; }

private:
    // Must stay above m_dir: members are initialised in the order they are declared, and m_dir
    // asks this one for its path.
    TempFolder m_folder{"korvexctl-test"};
    fs::path m_dir = m_folder.Path();
};

// Every flag on, copy source 4, eight slots of WMA Pro with 8 channels and every rate.
constexpr const char kEverything[] =
    R"({"mode": "pc", "copy_source": 4,
 "video": ["4K2K", "1080P", "1080P_24Hz", "1080I", "720P", "480/576P", "480/576I",
           "1920*1200", "1680*1050", "1440*900", "1280*1024", "1024*768", "800*600", "640*480"],
 "deep_colour": [30, 36, 48], "ycbcr444": true, "ycbcr422": true, "3d": true, "dvi": true,
 "audio": [)"
    R"({"format": "WMA Pro", "channels": 8, "rates": [32, 44.1, 48, 88.2, 96, 176.4, 192]},)"
    R"({"format": "WMA Pro", "channels": 8, "rates": [32, 44.1, 48, 88.2, 96, 176.4, 192]},)"
    R"({"format": "WMA Pro", "channels": 8, "rates": [32, 44.1, 48, 88.2, 96, 176.4, 192]},)"
    R"({"format": "WMA Pro", "channels": 8, "rates": [32, 44.1, 48, 88.2, 96, 176.4, 192]},)"
    R"({"format": "WMA Pro", "channels": 8, "rates": [32, 44.1, 48, 88.2, 96, 176.4, 192]},)"
    R"({"format": "WMA Pro", "channels": 8, "rates": [32, 44.1, 48, 88.2, 96, 176.4, 192]},)"
    R"({"format": "WMA Pro", "channels": 8, "rates": [32, 44.1, 48, 88.2, 96, 176.4, 192]},)"
    R"({"format": "WMA Pro", "channels": 8, "rates": [32, 44.1, 48, 88.2, 96, 176.4, 192]}],
 "speakers": ["FL/FR", "LFE", "FC", "RL/RR", "RC", "FLC/FRC", "RLC/RRC"]})";

// The emulator's default settings of an input, as --json shows them.
constexpr const char kDefaultEdidJson[] =
    R"("edid":{"3d":false,"audio":[],"copy_source":1,"deep_colour":[30],"dvi":false,)"
    R"("mode":"dip","speakers":["FL/FR"],"video":["4K2K","1080P","1080I","720P","480/576P",)"
    R"("480/576I","1680*1050","1440*900","1280*1024","1024*768","800*600","640*480"],)"
    R"("ycbcr422":true,"ycbcr444":true})";

// One run of the program against an emulator of its own. An empty `out` means that the output is
// not compared, not that it must be empty.
struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> wire;  // what the emulator receives, in order
    std::string out;
};

TEST(Korvexctl, CommandsSendTheWindowsFramesAndPrintTheResult) {
    Scratch scratch;
    const std::string everything = scratch.Write("everything.json", kEverything);
    // Outputs and inputs count from 1 on the command line and from 0 on the wire, so "route 1 3"
    // becomes "SW 00 02L". EDID registers start at 5, which makes input 2 register 06. "edid
    // default" has to read the settings first to keep their mode, hence its two frames. In the
    // longest command the seventh settings byte is hexadecimal 10, the 16 bytes of the eight
    // descriptors after it.
    const std::vector<CommandCase> cases = {
        {"routes",
         {"routes"},
         {"SR 04 L"},
         "Output 1: Input 1\nOutput 2: Input 2\nOutput 3: Input 3\nOutput 4: Input 4\n"},
        {"routes json",
         {"--json", "routes"},
         {"SR 04 L"},
         "{\"routes\":{\"1\":1,\"2\":2,\"3\":3,\"4\":4}}\n"},
        {"route two outputs",
         {"route", "1", "3", "2", "3"},
         {"SW 00 02L", "SW 01 02L"},
         "Output 1: Input 3 (set)\nOutput 2: Input 3 (set)\n"},
        {"route json, options after the command",
         {"route", "4", "1", "--json"},
         {"SW 03 00L"},
         "{\"routes\":{\"4\":1}}\n"},
        {"edid show json",
         {"--json", "edid", "show", "2"},
         {"SR 06 L"},
         std::string("{") + kDefaultEdidJson + ",\"input\":2}\n"},
        {"edid show",
         {"edid", "show", "1"},
         {"SR 05 L"},
         "Input 1\n"
         "  Mode:        dip\n"
         "  Copy source: TV 1\n"
         "  Video:       4K2K 1080P 1080I 720P 480/576P 480/576I 1680*1050 1440*900 1280*1024 "
         "1024*768 800*600 640*480\n"
         "  Deep colour: 30Bit\n"
         "  YCbCr:       4:4:4 yes, 4:2:2 yes\n"
         "  3D:          no\n"
         "  DVI:         no\n"
         "  Speakers:    FL/FR\n"},
        {"edid default keeps the mode",
         {"--json", "edid", "default", "3"},
         {"SR 07 L", "SW 07 00 3F 6F 10 30 01 00L"},
         std::string("{") + kDefaultEdidJson + ",\"input\":3}\n"},
        {"edid apply, the longest command",
         {"edid", "apply", "4", everything},
         {"SW 08 32 7F 7F F8 30 7F 10 777F 777F 777F 777F 777F 777F 777F 777FL"},
         ""},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new emulator for each case: Received then holds the frames of this case alone, and a
        // route or setting written by an earlier case cannot show up in the output of a later one.
        SwitchSim sim;
        ASSERT_TRUE(sim.Started());
        const ChildRun run = Korvexctl(sim, c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // A command that succeeds must also be silent on standard error.
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(sim.Received(), c.wire);
        // Only the "edid apply" case leaves its output open; the frame it sends is still checked
        // above.
        if (!c.out.empty()) {
            EXPECT_EQ(run.out, c.out);
        }
    }
}

// The composed set's EDID, from a settings file or from the switch: the same bytes either way,
// edid-decode accepts them, and a set that is not composed on the PC has none.
TEST(Korvexctl, EdidCtaPrintsTheComposedSetAsAnEdidThatEdidDecodeAccepts) {
    Scratch scratch;
    const std::string composed = scratch.Write(
        "composed.json",
        R"({"mode": "pc", "video": ["1080P", "720P"], "deep_colour": [36], "ycbcr444": true,
            "audio": [{"format": "PCM", "channels": 2, "rates": [48]}], "speakers": ["FL/FR"]})");
    SwitchSim sim;
    ASSERT_TRUE(sim.Started());

    // A settings file is all that this form needs, so the emulator must have received nothing
    // afterwards.
    const ChildRun fromFile = Korvexctl(sim, {"edid", "cta", composed});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_TRUE(sim.Received().empty());
    // 256 bytes, 16 a line, starting with the EDID header.
    EXPECT_EQ(std::count(fromFile.out.begin(), fromFile.out.end(), '\n'), 16);
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // prefix and not just that the header occurs somewhere.
    EXPECT_EQ(fromFile.out.rfind("00 ff ff ff ff ff ff 00 ", 0), 0u) << fromFile.out;

    // Puts the same set into input 2, so that the next run has to get it back from the switch. An
    // ASSERT, because the comparison below means nothing if the set was not applied.
    ASSERT_EQ(Korvexctl(sim, {"edid", "apply", "2", composed}).exitCode, 0);
    const ChildRun fromSwitch = Korvexctl(sim, {"edid", "cta", "2"});
    EXPECT_EQ(fromSwitch.exitCode, 0) << fromSwitch.err;
    EXPECT_EQ(fromSwitch.out, fromFile.out);

    const ChildRun decoded = Korvexctl(sim, {"edid", "cta", "--decode", composed});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    // With --decode the same dump comes first and the decoder's text follows it.
    EXPECT_EQ(decoded.out.rfind(fromFile.out, 0), 0u);
    // Each text comes from edid-decode, not from korvexctl: the set's deep colour, YCbCr, PCM and
    // speaker settings must survive the way through the EDID bytes, and the decoder must find the
    // whole block conforming.
    for (const char* line :
         {"Display Product Name: 'KORVEX'", "Linear PCM:", "DC_36bit", "Supports YCbCr 4:4:4",
          "FL/FR - Front Left/Right", "EDID conformity: PASS"})
        EXPECT_NE(decoded.out.find(line), std::string::npos) << line << "\n" << decoded.out;

    const ChildRun json = Korvexctl(sim, {"--json", "edid", "cta", composed});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    // In JSON the bytes are one run of hexadecimal digits without spaces, and the source is the
    // operand as it was given, here the path of the file.
    EXPECT_EQ(json.out.rfind("{\"edid\":\"00ffffffffffff00", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\",\"source\":\"" + composed + "\"}"), std::string::npos) << json.out;

    // Input 1 of the emulator is in DIP mode: the switch chooses its EDID itself.
    const ChildRun dip = Korvexctl(sim, {"edid", "cta", "1"});
    EXPECT_EQ(dip.exitCode, 1);
    EXPECT_EQ(dip.out, "");
    EXPECT_EQ(dip.err,
              "korvexctl: edid cta 1: the set is in DIP mode; only \"PC Set EDID Mode\" has a "
              "composed EDID\n");
    // --decode has no meaning for "routes", so it is a usage error with status 2, and the routes
    // are not read.
    const ChildRun notHere = Korvexctl(sim, {"--decode", "routes"});
    EXPECT_EQ(notHere.exitCode, 2);
    // The whole traffic of the test: the apply, the read for input 2, and the read for input 1,
    // which had to go out before its DIP mode could be known. The runs with a file and the refused
    // --decode add nothing.
    EXPECT_EQ(sim.Received(),
              (std::vector<std::string>{"SW 06 02 00 24 20 20 01 02 0904L", "SR 06 L", "SR 05 L"}));
}

// A switch behind ser2net: the same commands over raw TCP and over RFC 2217.
TEST(Korvexctl, WorksThroughSer2netOverBothKinds) {
    SwitchSim sim;
    ASSERT_TRUE(sim.Started());
    // The server opens the emulator's link as its serial device; the program only ever sees the
    // server's addresses.
    Ser2net server(sim.LinkPath());
    ASSERT_TRUE(server.Running()) << server.Log();
    // ser2net gives the line back a moment after its client has gone; the next run waits for
    // that, as a script would retry.
    std::size_t runs = 0;
    // `runs` counts the runs already made: the first call passes 0, the second 1. The server must
    // have let go of the line that often before the next client comes. Every run in this test has
    // to go through this helper, or the count no longer fits.
    const auto run = [&](const std::vector<std::string>& args) {
        EXPECT_TRUE(sim.WaitForLog("client detached", runs));
        ++runs;
        return Korvexctl(sim, args);
    };
    for (const std::string& url : {server.RawUrl(), server.Rfc2217Url()}) {
        SCOPED_TRACE(url);
        const ChildRun route = run({"--port", url, "route", "2", "4"});
        EXPECT_EQ(route.exitCode, 0) << route.err << server.Log();
        EXPECT_EQ(route.out, "Output 2: Input 4 (set)\n");
        const ChildRun routes = run({"--port", url, "--json", "routes"});
        EXPECT_EQ(routes.exitCode, 0) << routes.err << server.Log();
        // Output 2 shows input 4 from the run before, so the write did reach the switch through
        // the server and was not merely reported as done.
        EXPECT_EQ(routes.out, "{\"routes\":{\"1\":1,\"2\":4,\"3\":3,\"4\":4}}\n");
    }
    // The same two frames for each address: the kind of connection leaves no trace in what the
    // switch receives.
    EXPECT_EQ(sim.Received(),
              (std::vector<std::string>{"SW 01 03L", "SR 04 L", "SW 01 03L", "SR 04 L"}));
}

// ser2net refuses a client for a moment after the last one left; korvexctl waits that moment out
// itself, so that a script may alternate between two accepters of one device without pauses.
TEST(Korvexctl, ARefusalOfABusyServerIsWaitedOut) {
    SwitchSim sim;
    ASSERT_TRUE(sim.Started());
    Ser2net server(sim.LinkPath());
    ASSERT_TRUE(server.Running()) << server.Log();
    // The runs follow each other without a pause and change accepter each time: raw, RFC 2217,
    // raw, RFC 2217. From the second run on, each can meet the server still busy with the client
    // before it.
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        const std::string url = run % 2 == 0 ? server.RawUrl() : server.Rfc2217Url();
        const ChildRun routes = Korvexctl(sim, {"--port", url, "routes"});
        EXPECT_EQ(routes.exitCode, 0) << routes.err << server.Log();
    }
    // Exactly one read for each run: waiting for the server must not send the command twice.
    EXPECT_EQ(sim.Received(), std::vector<std::string>(4, "SR 04 L"));
}

// One command against an emulator started with `simOptions` that keep it from answering as it
// should. `wire` holds what may have been sent before the program gave up.
struct FailureCase {
    const char* name;
    std::vector<std::string> simOptions;
    std::vector<std::string> args;
    std::vector<std::string> wire;
    int exitCode;
    std::string err;
};

TEST(Korvexctl, SwitchThatDoesNotAcknowledgeEndsWithStatus1NamingTheCommand) {
    // The delay of 2000 ms is far above the time-out of 300 ms, so the answer cannot arrive in
    // time. In the cases with two pairs only the first frame is on the wire: a pair that fails
    // ends the run before the next is sent, and the message names the pair that failed, not the
    // whole command line.
    const std::vector<FailureCase> cases = {
        {"no acknowledgement",
         {"--no-ack"},
         {"--timeout", "300", "route", "1", "2"},
         {"SW 00 01L"},
         1,
         "korvexctl: route 1 2: no acknowledgement within 300 ms\n"},
        {"no answer to a query",
         {"--delay", "2000"},
         {"--timeout=300", "edid", "show", "4"},
         {"SR 08 L"},
         1,
         "korvexctl: edid show 4: no answer within 300 ms\n"},
        {"negative acknowledgement",
         {"--nack"},
         {"route", "2", "2", "3", "3"},
         {"SW 01 01L"},
         1,
         "korvexctl: route 2 2: the switch refused it (S0900L): the output may be locked or the "
         "line busy\n"},
        {"the second pair unacknowledged",
         {"--no-ack"},
         {"--timeout", "200", "route", "1", "1", "2", "2"},
         {"SW 00 00L"},
         1,
         "korvexctl: route 1 1: no acknowledgement within 200 ms\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchSim sim(c.simOptions);
        ASSERT_TRUE(sim.Started());
        const ChildRun run = Korvexctl(sim, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.err);
        // Standard output stays empty on failure, so a script never takes a route for set that was
        // not acknowledged.
        EXPECT_EQ(run.out, "");
        // One frame and no more: a command without an answer is not sent a second time.
        EXPECT_EQ(sim.Received(), c.wire);
    }
}

// Route reports from the front panel and line noise arrive while the acknowledgement is
// delayed: they are decoded and passed over, and --verbose shows them. Every message of the
// emulator waits 300 ms, so the reports made while the first pair waits for its acknowledgement
// arrive while the second pair waits for its own.
TEST(Korvexctl, ReportsAndNoiseBeforeTheReplyAreIgnored) {
    SwitchSim sim({"--noise", "--front-panel", "0.01", "--delay", "300"});
    ASSERT_TRUE(sim.Started());
    // The same pair is given twice on purpose: the program must send and await both, although the
    // second changes nothing at the switch.
    const ChildRun route = Korvexctl(sim, {"--verbose", "route", "3", "4", "3", "4"});
    EXPECT_EQ(route.exitCode, 0) << route.err;
    EXPECT_EQ(route.out, "Output 3: Input 4 (set)\nOutput 3: Input 4 (set)\n");
    // These look for single lines instead of comparing the whole text, because the number and the
    // place of the reports and the noise depend on timing.
    EXPECT_NE(route.err.find("korvexctl: -> SW 02 03L\n"), std::string::npos) << route.err;
    EXPECT_NE(route.err.find(" ignored\n"), std::string::npos) << route.err;
    EXPECT_NE(route.err.find("korvexctl: <- S0901L\n"), std::string::npos) << route.err;

    // The same disturbance again, now around a query. Without --verbose the JSON must come out
    // exactly as it does on a quiet line.
    const ChildRun show = Korvexctl(sim, {"--json", "edid", "show", "1"});
    EXPECT_EQ(show.exitCode, 0) << show.err;
    EXPECT_EQ(show.out, std::string("{") + kDefaultEdidJson + ",\"input\":1}\n");
    EXPECT_EQ(sim.Received(), (std::vector<std::string>{"SW 02 03L", "SW 02 03L", "SR 05 L"}));
}

TEST(Korvexctl, PortThatCannotBeOpenedEndsWithStatus3AndTheReason) {
    SwitchSim sim;
    ASSERT_TRUE(sim.Started());
    {
        // Holds the port for the length of this block, as another program would. It lives in its
        // own scope so that it is gone before the runs below.
        serial::UniqueFd holder;
        // The call returns an error that is false on success, hence ASSERT_FALSE. If the port were
        // not really held, the run below would simply succeed.
        ASSERT_FALSE(serial::OpenExclusive(sim.LinkPath(), holder));
        const ChildRun busy = Korvexctl(sim, {"routes"});
        EXPECT_EQ(busy.exitCode, 3);
        // The message gives the system's text, the call that failed and the name of the error,
        // then the hint that tells the user what to do.
        EXPECT_EQ(busy.err, "korvexctl: cannot open " + sim.LinkPath() +
                                ": Resource temporarily unavailable (flock: EAGAIN); the port "
                                "is in use by another program\n");
    }
    // --port wins over KORVEX_PORT, which the helper has set to a working emulator; otherwise this
    // run would succeed.
    const ChildRun missing = Korvexctl(sim, {"--port", "/nonexistent/tty", "routes"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.err,
              "korvexctl: cannot open /nonexistent/tty: No such file or directory (open: "
              "ENOENT)\n");
    // The name is taken in lower case and shown in upper case. The expected message depends on
    // KORVEX_COM24 not being set where the tests run.
    const ChildRun unset = Korvexctl(sim, {"--port", "com24", "route", "1", "1"});
    EXPECT_EQ(unset.exitCode, 3);
    EXPECT_EQ(unset.err,
              "korvexctl: cannot open COM24: no device (set KORVEX_COM24 to its path)\n");
    // Also covers the first run: a program that found the port in use must not have written to it.
    EXPECT_TRUE(sim.Received().empty());
}

// `args` may hold the two placeholders because the real paths exist only once the test runs. An
// empty `outStart` checks nothing, since every text starts with the empty string.
struct MistakeCase {
    const char* name;
    std::vector<std::string> args;  // "FILE": a regular file, "SETTINGS": a composed settings file
    bool withoutEdidDecode;         // run with a PATH where edid-decode is not found
    int exitCode;
    std::string err;       // "" when any text will do
    std::string outStart;  // what standard output starts with
};

// What a newcomer meets first: names of ports that cannot be, a file that is not a port, help
// for a group of commands, the short options, and --decode without the decoder installed.
TEST(Korvexctl, CommonMistakesGetAStatusAndAMessageThatSayWhatToDo) {
    Scratch scratch;
    const std::string file = scratch.Write("not-a-port", "");
    const std::string settings =
        scratch.Write("composed.json", R"({"mode": "pc", "video": ["1080P"]})");
    // Status 2 stands for a name that can be refused as it is written, before anything is opened;
    // status 3 for a proper name that could not be opened, such as the regular file. The last case
    // ends with 2 although the dump has been printed: the missing decoder must not cost the user
    // the EDID itself.
    const std::vector<MistakeCase> cases = {
        {"port 0 in an address",
         {"--port", "tcp://localhost:0", "routes"},
         false,
         2,
         "korvexctl: port tcp://localhost:0: the port 0 is not from 1 to 65535\n",
         ""},
        {"unknown scheme",
         {"--port", "ftp://host:21", "routes"},
         false,
         2,
         "korvexctl: port ftp://host:21: unknown scheme \"ftp\" (use tcp:// or rfc2217://)\n",
         ""},
        {"scheme without slashes",
         {"--port", "tcp:host:1", "route", "1", "1"},
         false,
         2,
         "korvexctl: port tcp:host:1: write tcp://HOST:PORT\n",
         ""},
        {"COM out of range",
         {"--port", "COM25", "routes"},
         false,
         2,
         "korvexctl: port COM25: COMn goes from COM1 to COM24\n",
         ""},
        {"a regular file",
         {"--port", "FILE", "routes"},
         false,
         3,
         "korvexctl: cannot open FILE: Inappropriate ioctl for device (ioctl(TIOCEXCL): ENOTTY); "
         "it is not a serial device\n",
         ""},
        {"help of a group",
         {"edid", "--help"},
         false,
         0,
         "",
         "Usage: korvexctl [OPTIONS] edid COMMAND [ARGUMENTS]\n\nCommands:\n  edid show INPUT "},
        {"short help", {"-h"}, false, 0, "", "Usage: korvexctl [OPTIONS] COMMAND [ARGUMENTS]\n"},
        {"decode without edid-decode",
         {"--decode", "edid", "cta", "SETTINGS"},
         true,
         2,
         "korvexctl: --decode needs edid-decode (apt-get install edid-decode): No such file or "
         "directory\n",
         "00 ff ff ff ff ff ff 00 "},
    };
    SwitchSim sim;
    ASSERT_TRUE(sim.Started());
    for (const MistakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // Only a whole argument is replaced, never a part of one.
        for (std::string& arg : args) {
            if (arg == "FILE")
                arg = file;
            else if (arg == "SETTINGS")
                arg = settings;
        }
        // The command is put together here and not by the helper, because the environment has to
        // be changed. KORVEX_PORT is therefore not set to the emulator, and each case that needs a
        // port names it itself.
        args.insert(args.begin(), KORVEXCTL);
        std::vector<std::string> environment;
        for (const std::string& variable : EnvironmentWithoutDisplay()) {
            // The inherited PATH is left out instead of being followed by a second one, so the
            // environment has a single entry and the decoder cannot be found through the old
            // value.
            if (!c.withoutEdidDecode || !variable.starts_with("PATH="))
                environment.push_back(variable);
        }
        // The scratch folder holds just the two files written above, so a search for edid-decode
        // ends there without a result.
        if (c.withoutEdidDecode)
            environment.push_back("PATH=" + scratch.Path("").string());
        const ChildRun run = RunChild(args, environment);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        std::string err = c.err;
        // Replaces the first FILE only, which is enough because no expected message has more than
        // one.
        if (const std::size_t at = err.find("FILE"); at != std::string::npos)
            err.replace(at, 4, file);
        // Some texts come from elsewhere or do not matter, so an empty expectation skips the
        // comparison. The exit code and the start of the output are checked in any case.
        if (!err.empty()) {
            EXPECT_EQ(run.err, err);
        }
        EXPECT_TRUE(run.out.starts_with(c.outStart)) << run.out;
    }
    const ChildRun help = Korvexctl(sim, {"--help"});
    // The spaces around the names tie the match to the entry in the list of options, where the
    // short and the long form stand together.
    EXPECT_NE(help.out.find("  -h, --help "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  -v, --verbose "), std::string::npos) << help.out;
    EXPECT_TRUE(sim.Received().empty());
}

// Arguments that must be refused before the port is used, and the exact text that explains why.
struct UsageCase {
    std::vector<std::string> args;
    std::string err;
};

TEST(Korvexctl, ArgumentErrorsEndWithStatus2AndAUsageLine) {
    // Two kinds of usage line end the messages. While the command itself is not known, or an
    // option is at fault, the general line follows; once the command is known and its operands are
    // wrong, the line of that command does.
    const std::string program =
        "Usage: korvexctl [OPTIONS] COMMAND [ARGUMENTS]  (korvexctl --help lists them)\n";
    const std::string route = "Usage: korvexctl [OPTIONS] route OUT IN [OUT IN ...]\n";
    // The limits are tested from just outside: output 0 and input 5 around the range 1 to 4, and a
    // time-out of 0 below the smallest, 1. "route 1 2 3" has enough operands for one pair but
    // leaves the last output without an input.
    const std::vector<UsageCase> cases = {
        {{}, "korvexctl: no command given\n" + program},
        {{"switch"}, "korvexctl: unknown command 'switch'\n" + program},
        {{"edid"}, "korvexctl: 'edid' needs a command after it\n" + program},
        {{"edid", "cat", "1"}, "korvexctl: unknown command 'edid cat'\n" + program},
        {{"--bogus", "routes"}, "korvexctl: unknown option '--bogus'\n" + program},
        {{"routes", "--timeout"}, "korvexctl: option --timeout needs a value\n" + program},
        {{"--timeout", "0", "routes"},
         "korvexctl: --timeout needs milliseconds from 1 to 3600000, not '0'\n" + program},
        {{"--json=1", "routes"}, "korvexctl: option --json takes no value\n" + program},
        {{"routes", "1"},
         "korvexctl: routes: too many operands\nUsage: korvexctl [OPTIONS] routes\n"},
        {{"route", "1"}, "korvexctl: route: missing operand\n" + route},
        {{"route", "1", "2", "3"}, "korvexctl: OUT and IN come in pairs\n" + route},
        {{"route", "1", "5"}, "korvexctl: IN must be 1 to 4, not '5'\n" + route},
        {{"route", "0", "1"}, "korvexctl: OUT must be 1 to 4, not '0'\n" + route},
        {{"edid", "show", "x"},
         "korvexctl: INPUT must be 1 to 4, not 'x'\nUsage: korvexctl [OPTIONS] edid show "
         "INPUT\n"},
        {{"edid", "apply", "1"},
         "korvexctl: edid apply: missing operand\nUsage: korvexctl [OPTIONS] edid apply INPUT "
         "FILE|-\n"},
    };
    SwitchSim sim;
    ASSERT_TRUE(sim.Started());
    for (const UsageCase& c : cases) {
        // Names the case by its arguments if a check fails. For the case without arguments it is
        // empty.
        std::string shown;
        for (const std::string& arg : c.args)
            shown += arg + " ";
        SCOPED_TRACE(shown);
        const ChildRun run = Korvexctl(sim, c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, c.err);
        // The usage line goes to standard error, so whatever reads the program's output gets
        // nothing that looks like a result.
        EXPECT_EQ(run.out, "");
    }
    // One emulator serves all the cases, and one check after the loop is enough: a frame from any
    // of them would still be in the list.
    EXPECT_TRUE(sim.Received().empty());
}

TEST(Korvexctl, HelpForTheProgramAndEachCommand) {
    SwitchSim sim;
    ASSERT_TRUE(sim.Started());
    const ChildRun help = Korvexctl(sim, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: korvexctl [OPTIONS] COMMAND [ARGUMENTS]\n"))
        << help.out;
    // Each command as the words that select it and as its usage text. The text is used twice
    // below, for the entry in the general help and for the first line of the command's own help.
    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{"ports"}, "ports"},
        {{"routes"}, "routes"},
        {{"route"}, "route OUT IN [OUT IN ...]"},
        {{"edid", "show"}, "edid show INPUT"},
        {{"edid", "save"}, "edid save INPUT FILE"},
        {{"edid", "apply"}, "edid apply INPUT FILE|-"},
        {{"edid", "default"}, "edid default INPUT"},
    };
    for (const auto& [words, usage] : commands) {
        SCOPED_TRACE(usage);
        // The line break and indent before the text and the space after it hold the match to a
        // whole entry: "routes" cannot be satisfied by the entry of "route".
        EXPECT_NE(help.out.find("\n  " + usage + " "), std::string::npos);
        std::vector<std::string> args = words;
        // No operands are given, even where the command needs them: help has to be answered before
        // they are missed.
        args.push_back("--help");
        const ChildRun run = Korvexctl(sim, args);
        EXPECT_EQ(run.exitCode, 0);
        // The line break at the end makes this a match of the complete first line, so extra
        // operands in it would fail.
        EXPECT_TRUE(run.out.starts_with("Usage: korvexctl [OPTIONS] " + usage + "\n")) << run.out;
    }
    const ChildRun version = Korvexctl(sim, {"--version"});
    // The version comes from the build, so a new one needs no change here.
    EXPECT_EQ(version.out, std::string("korvexctl ") + KORVEX_VERSION + "\n");
    EXPECT_TRUE(sim.Received().empty());
}

// A settings file and the complaint it must cause. `err` starts with the place: line and column
// for a fault in the JSON itself, the line alone for a fault in what it says.
struct BadFileCase {
    const char* text;
    std::string err;  // after "korvexctl: FILE:"
};

TEST(Korvexctl, BadSettingsFilesEndWithStatus2NamingTheMemberAndSendNothing) {
    const std::vector<BadFileCase> cases = {
        {"{\"mode\": \"pc\",\n \"video\": [\"4K2K\",]\n}",
         "2:19: Syntax error: value, object or array expected."},
        {"{\"mode\": \"pc\", \"mode\": \"dip\"}", "1:16: Duplicate key: 'mode'"},
        {"{\"mode\": \"pc\"} {}", "1:16: Extra non-whitespace after JSON value."},
        {"[\"pc\"]", "1: the settings must be one JSON object {...}"},
        {"{\"video\": []}", "1: mode: missing; it is \"dip\", \"copy\" or \"pc\""},
        {"{\"mode\": \"pc\",\n \"colour\": 30}",
         "2: colour: unknown member; the members are mode, copy_source, video, deep_colour, "
         "ycbcr444, ycbcr422, 3d, dvi, audio, speakers"},
        {"{\"mode\": \"auto\"}",
         "1: mode: \"auto\" is not a mode; use \"dip\", \"copy\" or \"pc\""},
        {"{\"mode\": 2}", "1: mode: must be \"dip\", \"copy\" or \"pc\", not 2"},
        {"{\"mode\": \"copy\", \"copy_source\": 5}", "1: copy_source: 5 is out of range (1 to 4)"},
        {"{\"mode\": \"copy\", \"copy_source\": \"1\"}",
         "1: copy_source: must be a whole number, not \"1\""},
        {"{\"mode\": \"pc\", \"dvi\": 1}", "1: dvi: must be true or false, not 1"},
        {"{\"mode\": \"pc\", \"video\": \"4K2K\"}", "1: video: must be a list, not \"4K2K\""},
        {"{\"mode\": \"pc\", \"video\": [\"4k2k\"]}",
         "1: video: \"4k2k\" is not a video format; use 4K2K, 1080P, 1080P_24Hz, 1080I, 720P, "
         "480/576P, 480/576I, 1920*1200, 1680*1050, 1440*900, 1280*1024, 1024*768, 800*600, "
         "640*480"},
        {"{\"mode\": \"pc\", \"speakers\": [\"LFE\", \"LFE\"]}",
         "1: speakers: \"LFE\" is listed twice"},
        {"{\"mode\": \"pc\", \"deep_colour\": [24]}",
         "1: deep_colour: 24 is not a deep colour; use 30, 36 or 48"},
        {"{\"mode\": \"pc\",\n \"audio\": [{}, {}, {}, {}, {}, {}, {}, {}, {}]}",
         "2: audio: 9 slots; there are 8"},
        {"{\"mode\": \"pc\",\n \"audio\": [{\"channels\": 2}]}",
         "2: audio slot 1: \"format\" is missing"},
        {"{\"mode\": \"pc\", \"audio\": [{\"format\": \"PCM\"},\n {\"format\": \"DTS-X\"}]}",
         "2: audio slot 2, format: \"DTS-X\" is not an audio format; use No Used, PCM, AC-3, "
         "MPEG-1, MP3, MPEG2, AAC, DTS, ATDAC, One Bit Audio, Dolby Digital+, DTS-HD, Mat, DST "
         "or WMA Pro"},
        {"{\"mode\": \"pc\", \"audio\": [{\"format\": \"PCM\", \"channels\": 9}]}",
         "1: audio slot 1, channels: 9 is out of range (1 to 8)"},
        {"{\"mode\": \"pc\", \"audio\": [{\"format\": \"PCM\", \"rates\": [48, 44]}]}",
         "1: audio slot 1, rates: 44 kHz is not a sample rate; use 32, 44.1, 48, 88.2, 96, "
         "176.4 or 192"},
        {"{\"mode\": \"pc\", \"audio\": [{\"format\": \"PCM\",\n \"rates\": [48, 32, 48]}]}",
         "2: audio slot 1, rates: 48 is listed twice"},
        {"{\"mode\": \"pc\", \"audio\": [{\"format\": \"PCM\", \"bits\": 24}]}",
         "1: audio slot 1, bits: unknown member; a slot has \"format\", \"channels\", \"rates\""},
    };
    Scratch scratch;
    SwitchSim sim;
    ASSERT_TRUE(sim.Started());
    for (const BadFileCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Every case overwrites the same file, so the path in the expected messages stays the
        // same.
        const std::string file = scratch.Write("bad.json", c.text);
        const ChildRun run = Korvexctl(sim, {"edid", "apply", "1", file});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "korvexctl: " + file + ":" + c.err + "\n");
        EXPECT_EQ(run.out, "");
    }
    // With "-" the settings come from standard input, which then takes the place of the file name
    // in the message.
    const ChildRun piped = Korvexctl(sim, {"edid", "apply", "2", "-"}, "{\"mode\": \"tv\"}");
    EXPECT_EQ(piped.exitCode, 2);
    EXPECT_EQ(piped.err,
              "korvexctl: standard input:1: mode: \"tv\" is not a mode; use \"dip\", \"copy\" or "
              "\"pc\"\n");
    // A file that does not exist has the same status as one with bad contents. Its text is left
    // open here.
    const ChildRun unreadable =
        Korvexctl(sim, {"edid", "apply", "1", scratch.Path("none.json").string()});
    EXPECT_EQ(unreadable.exitCode, 2);
    // The settings are judged completely before the first frame goes out, so a bad file cannot
    // leave an input half configured.
    EXPECT_TRUE(sim.Received().empty());
}

// A composed set saved from one input, applied to another input and to another switch, and
// saved again from there: the files are the same, byte for byte.
TEST(Korvexctl, SavedSettingsApplyAndSaveAgainUnchanged) {
    // Written exactly as the program saves it, with its order of members, indents and spacing,
    // because the files are compared as text. A change of the saved layout needs the same change
    // here.
    const std::string composed =
        "{\n"
        "  \"mode\": \"pc\",\n"
        "  \"copy_source\": 2,\n"
        "  \"video\": [\"4K2K\",\"1080P_24Hz\",\"720P\",\"1920*1200\",\"640*480\"],\n"
        "  \"deep_colour\": [36,48],\n"
        "  \"ycbcr444\": false,\n"
        "  \"ycbcr422\": true,\n"
        "  \"3d\": true,\n"
        "  \"dvi\": false,\n"
        "  \"audio\": [\n"
        "    {\"channels\":2,\"format\":\"PCM\",\"rates\":[32,44.1,48]},\n"
        "    {\"channels\":6,\"format\":\"AC-3\",\"rates\":[48]},\n"
        "    {\"channels\":8,\"format\":\"DTS-HD\",\"rates\":[88.2,96,176.4,192]}\n"
        "  ],\n"
        "  \"speakers\": [\"FL/FR\",\"LFE\",\"FC\",\"RLC/RRC\"]\n"
        "}\n";
    Scratch scratch;
    const std::string source = scratch.Write("composed.json", composed);
    SwitchSim first;
    SwitchSim second;
    ASSERT_TRUE(first.Started() && second.Started());

    // The steps below depend on one another: each needs the settings or the file that the one
    // before left behind, so a failed step ends the test at once.
    ASSERT_EQ(Korvexctl(first, {"edid", "apply", "2", source}).exitCode, 0);
    const std::string saved = scratch.Path("saved.json").string();
    // --json comes on top of the save: the file is written in its usual layout and the result also
    // goes to standard output.
    const ChildRun save = Korvexctl(first, {"--json", "edid", "save", "2", saved});
    ASSERT_EQ(save.exitCode, 0) << save.err;
    EXPECT_EQ(ReadText(saved), composed);
    EXPECT_TRUE(save.out.starts_with("{\"edid\":{")) << save.out;

    // From the saved file, not from the source: it goes to another input of the same switch and to
    // a second switch, which has seen none of this before.
    ASSERT_EQ(Korvexctl(first, {"edid", "apply", "4", saved}).exitCode, 0);
    ASSERT_EQ(Korvexctl(second, {"edid", "apply", "1", saved}).exitCode, 0);
    const std::string again = scratch.Path("again.json").string();
    const std::string elsewhere = scratch.Path("elsewhere.json").string();
    ASSERT_EQ(Korvexctl(first, {"edid", "save", "4", again}).exitCode, 0);
    ASSERT_EQ(Korvexctl(second, {"edid", "save", "1", elsewhere}).exitCode, 0);
    EXPECT_EQ(ReadText(again), composed);
    EXPECT_EQ(ReadText(elsewhere), composed);
    // The first frame is the apply to input 2, register 5 + 1 = 06. Its seventh settings byte is
    // 06 for the three two-byte descriptors that follow. Comparing the frame as well catches an
    // error that writing and reading would make alike, and which the files alone could not show.
    EXPECT_EQ(first.Received()[0], "SW 06 12 41 54 68 10 47 06 0907 1504 5F78L");
}

// A save that gets no answer leaves the file as it was.
TEST(Korvexctl, SaveWithoutAnAnswerKeepsTheFile) {
    SwitchSim sim({"--delay", "2000"});
    ASSERT_TRUE(sim.Started());
    Scratch scratch;
    const std::string file = scratch.Write("kept.json", "old\n");
    // The emulator waits 2000 ms before it speaks and the program gives up after 200 ms, so there
    // is no answer to save.
    const ChildRun run = Korvexctl(sim, {"--timeout", "200", "edid", "save", "1", file});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(ReadText(file), "old\n");
    // Counts the entries of the folder: the old file must be the only one, so a save that fails
    // may not leave a partly written file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path("")), fs::directory_iterator()), 1);
}

TEST(Korvexctl, LinksNoQtAndRunsWithoutADisplay) {
    // ldd also lists the libraries that other libraries bring in, so Qt would be found even if it
    // were not linked directly.
    const ChildRun ldd = RunChild({"/usr/bin/ldd", KORVEXCTL}, EnvironmentWithoutDisplay());
    ASSERT_EQ(ldd.exitCode, 0) << ldd.err;
    EXPECT_EQ(ldd.out.find("libQt6"), std::string::npos) << ldd.out;
    // Shows as well that ldd printed a real list: without it, the absence of Qt above could come
    // from an output that names no libraries at all.
    EXPECT_NE(ldd.out.find("libjsoncpp"), std::string::npos) << ldd.out;
    // Every other test here runs it without DISPLAY too; the window program answers these
    // two without one.
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        // This is the window program, not korvexctl, so a Qt program has to answer and end before
        // it needs a display.
        const ChildRun korvex = RunChild({KORVEX_PROGRAM, option}, EnvironmentWithoutDisplay());
        EXPECT_EQ(korvex.exitCode, 0);
        EXPECT_EQ(korvex.err, "");
        EXPECT_TRUE(korvex.out.starts_with(std::string(option) == "--help"
                                               ? "Usage: korvex [--help | --version]\n"
                                               : "korvex " KORVEX_VERSION "\n"))
            << korvex.out;
    }
}

}  // namespace
