// korvexctl with displays' own EDIDs: edid match from files, standard input and a fake DRM
// folder, edid apply of an EDID, edid cta --bin, edid displays, and the status of each fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/SwitchSim.h"
#include "support/TestDisplays.h"

namespace {

namespace fs = std::filesystem;
using edidtest::Bytes;

// A temporary directory that lives as long as one test. Files are written into it for the child
// process to read, and the destructor removes the whole tree.
class Folder {
public:
    Folder() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array rather than
        // a pointer to a literal. If it fails, m_dir stays empty, and the destructor takes that as
        // nothing to remove.
        char pattern[] = "/tmp/korvexctl-displays-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            m_dir = pattern;
    }
    ~Folder() {
        if (!m_dir.empty())
            fs::remove_all(m_dir);
    }
    // One object owns the directory: a copy's destructor would delete the files while the other
    // object still used them.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Creates the parent folders first, so a name such as "drm/card0/dev" works in one call. The
    // stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before a child is started. Returns the full path for use as an argument.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const fs::path path = m_dir / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::string Write(const std::string& name, const Bytes& bytes) const {
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

private:
    fs::path m_dir;
};

// Gives an empty string when the file can't be opened, so callers see a missing file as a failed
// comparison. Binary mode keeps EDID bytes as they are.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// korvexctl with no port to reach: these commands open none, or fail first.
ChildRun Korvexctl(std::vector<std::string> args, const std::string& input = {},
                   const std::vector<std::string>& more = {}) {
    // The program's path goes in front, so callers list only the arguments after it.
    args.insert(args.begin(), KORVEXCTL);
    std::vector<std::string> environment = EnvironmentWithoutDisplay();
    environment.push_back("KORVEX_PORT=/nonexistent/korvex-port");
    // Extra variables, such as KORVEX_DRM_DIR for the display tests, are added to this child's
    // environment only; the test process keeps its own unchanged.
    environment.insert(environment.end(), more.begin(), more.end());
    return RunChild(args, environment, input);
}

// Lays the bytes out as edid-decode does: a heading, rows of 16 hex pairs, then a rule and the
// start of the decoded text. The text around the hex makes the reader pick out the dump rather
// than take the whole input as digits.
std::string Hex(const Bytes& bytes) {
    std::string text = "edid-decode (hex):\n\n";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        // The 16th byte of a row (i = 15, 31, ...) ends in a newline, the others in a space. A
        // 128-byte block thus fills eight rows and ends on a line break.
        text += std::string(pair) + (i % 16 == 15 ? "\n" : " ");
    }
    return text + "\n----------------\n\nBlock 0, Base EDID:\n";
}

// The exact text that edid match prints for Tv60Hz(). It is also the input file for the apply and
// cta tests, so it must remain both the byte-for-byte output and a settings file the tool accepts.
constexpr const char kTv60HzSettings[] =
    "{\n"
    "  \"mode\": \"pc\",\n"
    "  \"copy_source\": 1,\n"
    "  \"video\": [\"1080P\",\"1080I\",\"720P\",\"480/576P\",\"480/576I\",\"640*480\"],\n"
    "  \"deep_colour\": [30],\n"
    "  \"ycbcr444\": true,\n"
    "  \"ycbcr422\": true,\n"
    "  \"3d\": false,\n"
    "  \"dvi\": false,\n"
    "  \"audio\": [\n"
    "    {\"channels\":2,\"format\":\"PCM\",\"rates\":[32,44.1,48]}\n"
    "  ],\n"
    "  \"speakers\": [\"FL/FR\"]\n"
    "}\n";

TEST(EdidMatch, PrintsTheSettingsFileAndTheNotesOnStandardError) {
    Folder folder;
    const std::string tv = folder.Write("tv.bin", edidtest::Tv60Hz());
    const ChildRun run = Korvexctl({"edid", "match", tv});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, kTv60HzSettings);
    // The notes go to standard error so that standard output holds the settings file alone. Each
    // group gets one line, which lists every missing format: "480/576P" names both VIC 17 and VIC
    // 18.
    EXPECT_EQ(run.err,
              "\"1080P\" also offers VIC 31 (1920x1080 at 50 Hz), which the display lacks\n"
              "\"1080I\" also offers VIC 20 (1920x1080i at 50 Hz), which the display lacks\n"
              "\"720P\" also offers VIC 19 (1280x720 at 50 Hz), which the display lacks\n"
              "\"480/576P\" also offers VIC 17 (720x576 at 50 Hz), VIC 18 (720x576 at 50 Hz), "
              "which the display lacks\n"
              "\"480/576I\" also offers VIC 21 (1440x576i at 50 Hz), VIC 22 (1440x576i at 50 "
              "Hz), which the display lacks\n");

    // The same display as edid-decode's hex on standard input, and written to a file.
    const std::string file = folder.Path("tv.json");
    // With -o the settings go to the file and standard output stays empty, while the notes are the
    // same as for the binary file.
    const ChildRun hex = Korvexctl({"edid", "match", "-o", file, "-"}, Hex(edidtest::Tv60Hz()));
    ASSERT_EQ(hex.exitCode, 0) << hex.err;
    EXPECT_EQ(hex.out, "");
    EXPECT_EQ(hex.err, run.err);
    EXPECT_EQ(ReadFile(file), kTv60HzSettings);

    // Two displays in JSON: the notes name the file.
    const std::string projector = folder.Write("projector.bin", edidtest::Projector());
    // With two displays a note has to say which one it concerns: the projector comes first, yet
    // the first note blames tv.bin. In JSON mode the notes are part of the output and still appear
    // on standard error.
    const ChildRun json = Korvexctl({"--json", "edid", "match", projector, tv});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(
        json.out.starts_with("{\"notes\":[\"\\\"1080P_24Hz\\\" off: " + tv + " lacks it\","))
        << json.out;
    EXPECT_NE(json.out.find("\"settings\":{\"3d\":false,"), std::string::npos) << json.out;
    EXPECT_NE(json.err.find(projector + ": detailed timing 2 of block 0 (2560x1440 at 59.95 Hz)"),
              std::string::npos)
        << json.err;
}

// The matched set applied from the EDID itself sends what applying the settings file sends.
TEST(EdidMatch, ApplyTakesADisplaysEdidAsItTakesTheSettingsFile) {
    Folder folder;
    const std::string tv = folder.Write("tv.bin", edidtest::Tv60Hz());
    const std::string settings = folder.Write("tv.json", std::string(kTv60HzSettings));
    SwitchSim sim;
    ASSERT_TRUE(sim.Started());
    // The Korvexctl helper points at a port that doesn't exist, so this test builds its own
    // environment with the simulator's port.
    std::vector<std::string> environment = EnvironmentWithoutDisplay();
    environment.push_back("KORVEX_PORT=" + sim.LinkPath());
    const ChildRun fromEdid = RunChild({KORVEXCTL, "edid", "apply", "3", tv}, environment);
    ASSERT_EQ(fromEdid.exitCode, 0) << fromEdid.err;
    EXPECT_NE(fromEdid.err.find("\"1080P\" also offers VIC 31"), std::string::npos) << fromEdid.err;
    const ChildRun fromFile = RunChild({KORVEXCTL, "edid", "apply", "3", settings}, environment);
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(fromFile.err, "");
    // Each apply must arrive as exactly one entry. This is an assertion because the next line
    // indexes both.
    ASSERT_EQ(sim.Received().size(), 2u);
    EXPECT_EQ(sim.Received()[0], sim.Received()[1]);
    EXPECT_EQ(fromEdid.out, fromFile.out);
}

TEST(EdidCta, BinWritesTheComposedEdidsBytes) {
    Folder folder;
    const std::string settings = folder.Write("tv.json", std::string(kTv60HzSettings));
    const std::string bin = folder.Path("tv-set.bin");
    // With a file name, --bin writes the binary and the hex is still printed, so the two can be
    // compared.
    const ChildRun hex = Korvexctl({"edid", "cta", settings, "--bin", bin});
    ASSERT_EQ(hex.exitCode, 0) << hex.err;
    const std::string bytes = ReadFile(bin);
    // Two blocks of 128 bytes: the base EDID and one extension.
    ASSERT_EQ(bytes.size(), 256u);
    // The hex printed is the file's bytes.
    std::string fromHex;
    // Reading by whitespace ignores how the rows are broken; each pair is parsed in base 16, so
    // "ff" becomes the byte 255.
    std::istringstream pairs(hex.out);
    for (std::string pair; pairs >> pair;)
        fromHex += static_cast<char>(std::stoi(pair, nullptr, 16));
    EXPECT_EQ(fromHex, bytes);

    // With "-" the raw bytes take the place of the hex on standard output. The option also stands
    // before the settings file here, so both orders are covered.
    const ChildRun out = Korvexctl({"edid", "cta", "--bin", "-", settings});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(out.out, bytes);
    // The composed EDID is a display's EDID too: it reads back without a fault.
    EXPECT_EQ(Korvexctl({"edid", "match", bin}).exitCode, 0);
}

// A fake /sys/class/drm: a card, a connector with a display, one without, one with a broken
// EDID, and the same connector name on a second card.
TEST(EdidDisplays, ListsTheConnectorsWithAnEdidAndMatchTakesThemByName) {
    Folder folder;
    // A card's own folder has no edid file and must not show up in the list.
    folder.Write("drm/card0/dev", std::string("226:0\n"));
    folder.Write("drm/card0-HDMI-A-1/edid", edidtest::Tv5060());
    // An empty edid file stands for a connector with nothing plugged in.
    folder.Write("drm/card0-DP-1/edid", std::string());
    Bytes broken = edidtest::Projector();
    // Byte 200 lies in block 1 (bytes 128 to 255). Raising it by one moves that block's sum from 0
    // to 1 modulo 256, which is the 0x01 in the messages below.
    broken[200] = static_cast<std::uint8_t>(broken[200] + 1);
    folder.Write("drm/card1-HDMI-A-1/edid", broken);
    folder.Write("drm/card1-DP-2/edid", edidtest::DviMonitor());
    const std::vector<std::string> drm = {"KORVEX_DRM_DIR=" + folder.Path("drm")};

    const ChildRun list = Korvexctl({"edid", "displays"}, {}, drm);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // The list is in name order, not the order of writing: card1-DP-2 was written last but comes
    // second. A broken EDID shows its fault in place of name and serial, and the command still
    // ends with 0.
    EXPECT_EQ(list.out,
              "card0-HDMI-A-1  TV FIFTYSIXTY  serial 5060-0001  256 bytes\n"
              "card1-DP-2  OFFICE 24  serial A1B2C3  128 bytes\n"
              "card1-HDMI-A-1  (block 1, byte 127: the checksum is wrong: the block's bytes sum "
              "to 0x01 modulo 256, not 0)  256 bytes\n");
    const ChildRun json = Korvexctl({"--json", "edid", "displays"}, {}, drm);
    EXPECT_TRUE(
        json.out.starts_with("{\"displays\":[{\"bytes\":256,\"connector\":\"card0-HDMI-A-"
                             "1\",\"name\":\"TV FIFTYSIXTY\",\"serial\":\"5060-0001\"},"))
        << json.out;

    // The card prefix may be left out when just one connector with a display has the name.
    const ChildRun byName = Korvexctl({"edid", "match", "drm:DP-2"}, {}, drm);
    ASSERT_EQ(byName.exitCode, 0) << byName.err;
    EXPECT_NE(byName.out.find("\"dvi\": true"), std::string::npos) << byName.out;
    EXPECT_EQ(Korvexctl({"edid", "match", "drm:card0-HDMI-A-1"}, {}, drm).exitCode, 0);

    struct Refused {
        const char* source;
        std::string message;
    };
    const std::string none =
        " with a display in " + folder.Path("drm") + " (korvexctl edid displays lists them)\n";
    // HDMI-A-1 is on both cards, so the short name is ambiguous even though one EDID is broken.
    // DP-1 has no display. The name with "../" would lead to a real folder as a path, but is
    // refused as a connector name. The last is found by its full name and fails on its checksum.
    for (const Refused& r : {
             Refused{"drm:HDMI-A-1", "drm:HDMI-A-1: no one connector of that name" + none},
             Refused{"drm:DP-1", "drm:DP-1: no one connector of that name" + none},
             Refused{"drm:../drm/card0-HDMI-A-1",
                     "drm:../drm/card0-HDMI-A-1: no one connector of that name" + none},
             Refused{"drm:card1-HDMI-A-1",
                     "drm:card1-HDMI-A-1: block 1, byte 127: the checksum is wrong: the block's "
                     "bytes sum to 0x01 modulo 256, not 0\n"},
         }) {
        SCOPED_TRACE(r.source);
        const ChildRun run = Korvexctl({"edid", "match", r.source}, {}, drm);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "korvexctl: " + r.message);
    }
    // A DRM folder that doesn't exist counts as having no displays, not as an error.
    const ChildRun empty = Korvexctl({"edid", "displays"}, {}, {"KORVEX_DRM_DIR=/nonexistent"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "no display with an EDID\n");
}

// Broken files end with status 2 naming the file, the block and the byte, and send nothing.
TEST(EdidMatch, BrokenFilesEndWithStatus2NamingTheFileBlockAndByte) {
    Folder folder;
    Bytes checksum = edidtest::Tv4K();
    // Byte 10 is even in this EDID, so flipping its lowest bit adds one and the block sums to
    // 0x01.
    checksum[10] ^= 0x01;
    Bytes cut = edidtest::Tv4K();
    // Block 0 stays whole and still announces one extension, so 256 bytes are expected and the
    // length is the only fault.
    cut.resize(200);
    Bytes unknown = edidtest::Tv4K();
    unknown[128] = 0x33;
    // The tag at byte 128 went from 0x02 to 0x33, which adds 0x31 to the block's sum. Taking the
    // same amount off the last byte keeps the sum at 0; otherwise the checksum would be reported
    // instead of the tag.
    unknown[255] = static_cast<std::uint8_t>(unknown[255] + 0x02 - 0x33);
    const std::string good = folder.Write("good.bin", edidtest::Tv60Hz());
    struct Case {
        std::string file;
        std::string message;
    };
    const std::vector<Case> cases = {
        {folder.Write("checksum.bin", checksum),
         ": block 0, byte 127: the checksum is wrong: the block's bytes sum to 0x01 modulo 256, "
         "not 0"},
        {folder.Write("cut.bin", cut),
         ": block 0, byte 126: 1 extensions make 256 bytes, but there are 200"},
        {folder.Write("unknown.bin", unknown), ": block 1, byte 0: an unknown extension, tag 0x33"},
        {folder.Write("notes.txt", std::string("a projector\n")),
         ": block 0, byte 0: not an EDID: it does not start with 00 FF FF FF FF FF FF 00"},
    };
    // The simulator is reachable, so an empty Received() at the end shows that apply refused the
    // file before sending, not that it had no port.
    SwitchSim sim;
    ASSERT_TRUE(sim.Started());
    std::vector<std::string> environment = EnvironmentWithoutDisplay();
    environment.push_back("KORVEX_PORT=" + sim.LinkPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The sound file comes first, so the message must name the second, and no settings may be
        // printed for the first alone.
        const ChildRun match = Korvexctl({"edid", "match", good, c.file});
        EXPECT_EQ(match.exitCode, 2);
        EXPECT_EQ(match.out, "");
        EXPECT_EQ(match.err, "korvexctl: " + c.file + c.message + "\n");
        const ChildRun apply = RunChild({KORVEXCTL, "edid", "apply", "1", c.file}, environment);
        EXPECT_EQ(apply.exitCode, 2);
    }
    EXPECT_TRUE(sim.Received().empty());

    const ChildRun missing = Korvexctl({"edid", "match", folder.Path("none.bin")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err, "korvexctl: cannot read " + folder.Path("none.bin") +
                               ": No such file or directory\n");
    // Wrong usage ends with status 2 as well: match without a source, -o on routes, --bin on
    // match, and --bin without its value.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"edid", "match"},
          std::vector<std::string>{"routes", "-o", "x.json"},
          std::vector<std::string>{"edid", "match", "--bin", "-", good},
          std::vector<std::string>{"edid", "cta", "--bin"}}) {
        // The trace uses the first two words, so each argument list here needs at least two.
        SCOPED_TRACE(args[0] + " " + args[1]);
        EXPECT_EQ(Korvexctl(args).exitCode, 2);
    }
}

}  // namespace
