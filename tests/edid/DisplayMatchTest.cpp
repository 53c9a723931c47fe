// Displays' EDIDs, built as such displays present themselves, through the reader and the
// matcher: the settings each must give, alone and in common sets, the notes on what the set
// cannot carry or offers beyond a display, and the faults of broken files named by place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edid/DisplayMatch.h"
#include "edid/EdidTestRecords.h"
#include "edidjson/SettingsJson.h"
#include "support/TestDisplays.h"

namespace {

using edidtest::Bytes;

// ReadDisplayEdid throws EdidFault on bytes it refuses, so a display built here has already been
// read without a fault. The name is the one the notes use when several displays are matched.
NamedDisplay Display(const std::string& name, const Bytes& bytes) {
    return {name, ReadDisplayEdid(bytes)};
}

// The order of the displays matters to callers: audio formats and the notes follow it, as the
// CommonSet tests expect.
EdidMatch Match(const std::vector<NamedDisplay>& displays) {
    return MatchDisplays(displays);
}

// One row of the table: an EDID with the settings and notes it must give. The settings are JSON
// text, parsed when the test runs. The notes are compared in order and in full, so an empty list
// demands that there be none.
struct MatchCase {
    const char* name;
    Bytes edid;
    const char* settings;  // a settings file
    std::vector<std::string> notes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MatchCase. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the notes into one text, a line each, so that a single comparison covers their number,
// order and wording, and a failure shows the two lists as text. An empty list gives an empty text.
std::string Lines(const std::vector<std::string>& notes) {
    std::string text;
    for (const std::string& note : notes)
        text += note + "\n";
    return text;
}

// The table is a function's static, built on the first call and returned by reference, so it does
// not depend on the initialisation order of other globals.
const std::vector<MatchCase>& OneDisplayCases() {
    // A caption can stand for several timings, and a display that has just some of them still gets
    // it. Tv60Hz keeps "1080P", for example, and a note names the 50 Hz form, VIC 31, that comes
    // along with it. Timings that no caption covers turn nothing on and are noted as outside every
    // caption. A new row needs both kinds of note, in the matcher's order.
    static const std::vector<MatchCase> cases = {
        {"Tv60Hz",
         edidtest::Tv60Hz(),
         R"({"mode": "pc", "video": ["1080P", "1080I", "720P", "480/576P", "480/576I", "640*480"],
             "deep_colour": [30], "ycbcr444": true, "ycbcr422": true,
             "audio": [{"format": "PCM", "channels": 2, "rates": [32, 44.1, 48]}],
             "speakers": ["FL/FR"]})",
         {"\"1080P\" also offers VIC 31 (1920x1080 at 50 Hz), which the display lacks",
          "\"1080I\" also offers VIC 20 (1920x1080i at 50 Hz), which the display lacks",
          "\"720P\" also offers VIC 19 (1280x720 at 50 Hz), which the display lacks",
          "\"480/576P\" also offers VIC 17 (720x576 at 50 Hz), VIC 18 (720x576 at 50 Hz), which "
          "the display lacks",
          "\"480/576I\" also offers VIC 21 (1440x576i at 50 Hz), VIC 22 (1440x576i at 50 Hz), "
          "which the display lacks"}},
        {"Tv5060",
         edidtest::Tv5060(),
         R"({"mode": "pc", "video": ["1080P", "1080P_24Hz", "1080I", "720P", "480/576P",
             "480/576I", "1024*768", "800*600", "640*480"],
             "deep_colour": [30, 36], "ycbcr444": true, "ycbcr422": true,
             "audio": [{"format": "PCM", "channels": 2, "rates": [32, 44.1, 48]},
                       {"format": "AC-3", "channels": 6, "rates": [32, 44.1, 48]}],
             "speakers": ["FL/FR", "LFE", "FC"]})",
         {}},
        {"Tv4KWithHdmiVics",
         edidtest::Tv4K(),
         R"({"mode": "pc", "video": ["4K2K", "1080P", "1080P_24Hz", "1080I", "720P", "480/576P",
             "1280*1024", "1024*768", "800*600", "640*480"],
             "deep_colour": [30, 36], "ycbcr444": true, "ycbcr422": true, "3d": true,
             "audio": [{"format": "PCM", "channels": 8,
                        "rates": [32, 44.1, 48, 88.2, 96, 176.4, 192]},
                       {"format": "Dolby Digital+", "channels": 8, "rates": [44.1, 48]},
                       {"format": "DTS", "channels": 6, "rates": [44.1, 48]}],
             "speakers": ["FL/FR", "LFE", "FC", "RL/RR"]})",
         {"VIC 97 (3840x2160 at 60 Hz) is outside every caption",
          "VIC 96 (3840x2160 at 50 Hz) is outside every caption",
          "VIC 98 (4096x2160 at 24 Hz) is outside every caption",
          "HDMI VIC 4 (4096x2160 at 24 Hz) is outside every caption",
          "detailed timing 2 of block 0 (3840x2160 at 60 Hz) is outside every caption",
          "HDR static metadata: the composed set cannot carry it",
          "YCbCr 4:2:0: the composed set cannot carry it",
          "HDMI 2.x capabilities (HDMI Forum block): the composed set is HDMI 1.4",
          "\"480/576P\" also offers VIC 2 (720x480 at 59.94 Hz), VIC 17 (720x576 at 50 Hz), "
          "which the display lacks",
          "\"1280*1024\" also offers 1280x1024 at 75 Hz, which the display lacks"}},
        {"DviMonitor",
         edidtest::DviMonitor(),
         R"({"mode": "pc", "video": ["1080P", "1920*1200", "1680*1050", "1440*900", "1280*1024",
             "1024*768", "800*600", "640*480"], "dvi": true})",
         {"DVI: the display's EDID has no CTA-861 extension",
          "\"1080P\" also offers VIC 31 (1920x1080 at 50 Hz), which the display lacks"}},
        {"SoundbarWithTenDescriptorsAndExtendedSpeakers",
         edidtest::Soundbar(),
         R"({"mode": "pc", "video": ["1080P", "1080I", "720P", "480/576P", "640*480"],
             "deep_colour": [30], "ycbcr444": true, "ycbcr422": true,
             "audio": [{"format": "PCM", "channels": 8,
                        "rates": [32, 44.1, 48, 88.2, 96, 176.4, 192]},
                       {"format": "AC-3", "channels": 6, "rates": [32, 44.1, 48]},
                       {"format": "DTS", "channels": 6, "rates": [44.1, 48]},
                       {"format": "AAC", "channels": 6, "rates": [48, 96]},
                       {"format": "Dolby Digital+", "channels": 8, "rates": [44.1, 48]},
                       {"format": "DTS-HD", "channels": 8, "rates": [48, 96, 192]},
                       {"format": "Mat", "channels": 8, "rates": [48, 96, 192]},
                       {"format": "WMA Pro", "channels": 2, "rates": [44.1, 48]}],
             "speakers": ["FL/FR", "LFE", "FC", "RL/RR", "RC", "FLC/FRC", "RLC/RRC"]})",
         {"audio descriptor 3: format code 15 is beyond the switch's formats; left out",
          "audio descriptor 10 (DST, 2 channels) is past the eight the switch carries; left out",
          "speaker FLw/FRw: beyond the switch's speakers; left out",
          "speaker TpFL/TpFR: beyond the switch's speakers; left out",
          "\"480/576P\" also offers VIC 3 (720x480 at 59.94 Hz), VIC 18 (720x576 at 50 Hz), "
          "which the display lacks"}},
        {"BasicAudioOnly",
         edidtest::BasicAudioTv(),
         R"({"mode": "pc", "video": ["1080P", "720P", "640*480"],
             "audio": [{"format": "PCM", "channels": 2, "rates": [32, 44.1, 48]}]})",
         {"\"1080P\" also offers VIC 31 (1920x1080 at 50 Hz), which the display lacks",
          "\"720P\" also offers VIC 19 (1280x720 at 50 Hz), which the display lacks"}},
        {"Preferred1080pOnlyAsADetailedTiming",
         edidtest::DetailedOnly1080p(),
         R"({"mode": "pc", "video": ["1080P", "1080I", "720P", "480/576P", "640*480"],
             "ycbcr444": true, "audio": [{"format": "PCM", "channels": 2, "rates": [48]}]})",
         {"\"1080P\" also offers VIC 31 (1920x1080 at 50 Hz), which the display lacks",
          "\"1080I\" also offers VIC 20 (1920x1080i at 50 Hz), which the display lacks",
          "\"720P\" also offers VIC 19 (1280x720 at 50 Hz), which the display lacks",
          "\"480/576P\" also offers VIC 2 (720x480 at 59.94 Hz), VIC 17 (720x576 at 50 Hz), "
          "VIC 18 (720x576 at 50 Hz), which the display lacks"}},
        {"Projector",
         edidtest::Projector(),
         R"({"mode": "pc", "video": ["1080P", "1080P_24Hz", "720P", "480/576P", "1024*768",
             "800*600", "640*480"], "ycbcr444": true, "ycbcr422": true,
             "audio": [{"format": "PCM", "channels": 2, "rates": [44.1, 48]}],
             "speakers": ["FL/FR"]})",
         {"detailed timing 2 of block 0 (2560x1440 at 59.95 Hz) is outside every caption",
          "\"480/576P\" also offers VIC 3 (720x480 at 59.94 Hz), VIC 18 (720x576 at 50 Hz), "
          "which the display lacks"}},
    };
    return cases;
}

// The fixture holds no state; it exists to carry the MatchCase parameter to the test below.
class OneDisplay : public ::testing::TestWithParam<MatchCase> {};

// With one display the notes carry no name in front, although the display has one here; the common
// sets below expect each display's own notes to start with its name.
TEST_P(OneDisplay, GivesItsSettingsAndSaysWhatTheSetCannotCarry) {
    const MatchCase& c = GetParam();
    const EdidMatch match = Match({Display(c.name, c.edid)});
    // Both sides go through SettingsFileText, so the layout of the JSON in the table does not
    // matter and a mismatch reads as two settings files.
    EXPECT_EQ(edidjson::SettingsFileText(match.settings),
              edidjson::SettingsFileText(edidjson::ParseSettings(c.settings)));
    EXPECT_EQ(Lines(match.notes), Lines(c.notes));
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(Displays, OneDisplay, ::testing::ValuesIn(OneDisplayCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The set is what both displays take. For PCM the projector has 2 channels at 44.1 and 48 kHz and
// the television 8 channels at seven rates, which gives 2 channels at 44.1 and 48 kHz. The
// television's drop from 8 channels gets no note here, while in the audio test below a drop from
// the first display's 6 to the second's 2 does.
TEST(CommonSet, OfAProjectorAndA4KTelevision) {
    const EdidMatch match = Match(
        {Display("projector.bin", edidtest::Projector()), Display("tv.bin", edidtest::Tv4K())});
    EXPECT_EQ(edidjson::SettingsFileText(match.settings),
              edidjson::SettingsFileText(edidjson::ParseSettings(
                  R"({"mode": "pc", "video": ["1080P", "1080P_24Hz", "720P", "480/576P",
                      "1024*768", "800*600", "640*480"], "ycbcr444": true, "ycbcr422": true,
                      "audio": [{"format": "PCM", "channels": 2, "rates": [44.1, 48]}],
                      "speakers": ["FL/FR"]})")));
    // What the combination turns off comes first, with the display that lacks it. Each display's
    // own notes follow, in the order the displays were given. The "also offers" notes are just for
    // captions left in the set: the television alone has one for "1280*1024", but that caption is
    // off here and its note is gone.
    EXPECT_EQ(Lines(match.notes),
              Lines({"\"4K2K\" off: projector.bin lacks it",
                     "\"1080I\" off: projector.bin lacks it",
                     "\"1280*1024\" off: projector.bin lacks it",
                     "30-bit deep colour off: projector.bin lacks it",
                     "36-bit deep colour off: projector.bin lacks it",
                     "3D off: projector.bin lacks it",
                     "speaker LFE off: projector.bin lacks it",
                     "speaker FC off: projector.bin lacks it",
                     "speaker RL/RR off: projector.bin lacks it",
                     "audio: Dolby Digital+ left out: projector.bin lacks it",
                     "audio: DTS left out: projector.bin lacks it",
                     "projector.bin: detailed timing 2 of block 0 (2560x1440 at 59.95 Hz) is "
                     "outside every caption",
                     "projector.bin: \"480/576P\" also offers VIC 3 (720x480 at 59.94 Hz), VIC 18 "
                     "(720x576 at 50 Hz), which the display lacks",
                     "tv.bin: VIC 97 (3840x2160 at 60 Hz) is outside every caption",
                     "tv.bin: VIC 96 (3840x2160 at 50 Hz) is outside every caption",
                     "tv.bin: VIC 98 (4096x2160 at 24 Hz) is outside every caption",
                     "tv.bin: HDMI VIC 4 (4096x2160 at 24 Hz) is outside every caption",
                     "tv.bin: detailed timing 2 of block 0 (3840x2160 at 60 Hz) is outside every "
                     "caption",
                     "tv.bin: HDR static metadata: the composed set cannot carry it",
                     "tv.bin: YCbCr 4:2:0: the composed set cannot carry it",
                     "tv.bin: HDMI 2.x capabilities (HDMI Forum block): the composed set is HDMI "
                     "1.4",
                     "tv.bin: \"480/576P\" also offers VIC 2 (720x480 at 59.94 Hz), VIC 17 "
                     "(720x576 at 50 Hz), which the display lacks"}));
}

// Audio in common: a format all have with the fewest channels and the rates all share, in the
// first display's order; the others left out with the reason.
TEST(CommonSet, AudioTakesTheFewestChannelsAndTheSharedRates) {
    // PCM appears twice here, and the first descriptor is the one that counts: 8 channels with 96
    // kHz among its rates. Against b's 2 channels at 48 and 96 kHz it gives 2 channels at 48 and
    // 96. The second, at 32 kHz alone, would share no rate with b.
    const Bytes a =
        edidtest::EdidBuilder()
            .Established(edidtest::kEst640x480p60)
            .Cta(0x40)
            .Video({edidtest::Native(16)})
            .Audio({edidtest::Sad(7, 6, edidtest::k44 | edidtest::k48, 192),
                    edidtest::Sad(1, 8, edidtest::kBasicRates | edidtest::k96, 7),
                    edidtest::Sad(2, 6, edidtest::k48, 80), edidtest::Sad(1, 2, edidtest::k32, 7)})
            .Hdmi()
            .Build();
    // The same formats in another order, so that the result shows whose order is kept: DTS before
    // PCM, as in a. DTS shares 48 kHz and falls from 6 channels to 2. AC-3 is at 48 kHz in a and
    // 44.1 kHz in b, so no rate is left. AAC is in b alone.
    const Bytes b = edidtest::EdidBuilder()
                        .Established(edidtest::kEst640x480p60)
                        .Cta(0x40)
                        .Video({edidtest::Native(16)})
                        .Audio({edidtest::Sad(1, 2, edidtest::k48 | edidtest::k96, 7),
                                edidtest::Sad(2, 6, edidtest::k44, 80),
                                edidtest::Sad(7, 2, edidtest::k48 | edidtest::k88, 192),
                                edidtest::Sad(6, 2, edidtest::k48, 80)})
                        .Hdmi()
                        .Build();
    const EdidMatch match = Match({Display("a", a), Display("b", b)});
    EXPECT_EQ(edidjson::SettingsFileText(match.settings),
              edidjson::SettingsFileText(edidjson::ParseSettings(
                  R"({"mode": "pc", "video": ["1080P", "640*480"],
                      "audio": [{"format": "DTS", "channels": 2, "rates": [48]},
                                {"format": "PCM", "channels": 2, "rates": [48, 96]}]})")));
    // The two EDIDs state the same video and differ in audio, so no "off" note for a caption comes
    // first and the four audio notes lead the list. The notes after them are not checked here.
    const std::vector<std::string> audio(match.notes.begin(), match.notes.begin() + 4);
    EXPECT_EQ(Lines(audio),
              Lines({"audio: DTS at 2 channels, as b takes", "audio: PCM at 2 channels, as b takes",
                     "audio: AC-3 left out: no sample rate that every display takes",
                     "audio: AAC left out: a lacks it"}));
}

// One DVI display makes the whole set DVI, whatever the two televisions can do, and the captions
// are still those that all three take: "1080P" and "640*480".
TEST(CommonSet, OfThreeIsDviWhenOneIsAndKeepsWhatAllTake) {
    const EdidMatch match =
        Match({Display("tv60", edidtest::Tv60Hz()), Display("tv5060", edidtest::Tv5060()),
               Display("monitor", edidtest::DviMonitor())});
    EXPECT_EQ(edidjson::SettingsFileText(match.settings),
              edidjson::SettingsFileText(edidjson::ParseSettings(
                  R"({"mode": "pc", "video": ["1080P", "640*480"], "dvi": true})")));
    // A caption that none of the three has, such as "4K2K", gets no note. Where several lack one,
    // they are named together in the order given. The audio, speakers and colour that the
    // televisions lose are covered by the one DVI line, not by a note each.
    const std::vector<std::string> expected = {
        "\"1080P_24Hz\" off: tv60 and monitor lack it",
        "\"1080I\" off: monitor lacks it",
        "\"720P\" off: monitor lacks it",
        "\"480/576P\" off: monitor lacks it",
        "\"480/576I\" off: monitor lacks it",
        "\"1920*1200\" off: tv60 and tv5060 lack it",
        "\"1680*1050\" off: tv60 and tv5060 lack it",
        "\"1440*900\" off: tv60 and tv5060 lack it",
        "\"1280*1024\" off: tv60 and tv5060 lack it",
        "\"1024*768\" off: tv60 lacks it",
        "\"800*600\" off: tv60 lacks it",
        "DVI: monitor is DVI, so the set is DVI: no audio, speakers, YCbCr, deep colour or 3D",
    };
    // This has to be an ASSERT: it stops the test before the next line steps 12 notes into the
    // list. That 12 is the length of the expected list, so the two must be changed together.
    ASSERT_GE(match.notes.size(), expected.size());
    EXPECT_EQ(Lines({match.notes.begin(), match.notes.begin() + 12}), Lines(expected));
    // The displays' own notes are looked up as substrings, so their order is left open here. The
    // last "1080P" check is a negative one: tv5060 has the 50 Hz form too, so no note may claim
    // that it lacks it.
    const std::string all = Lines(match.notes);
    EXPECT_NE(all.find("tv60: \"1080P\" also offers VIC 31"), std::string::npos) << all;
    EXPECT_NE(all.find("monitor: \"1080P\" also offers VIC 31"), std::string::npos) << all;
    EXPECT_EQ(all.find("tv5060: \"1080P\" also offers"), std::string::npos) << all;
    EXPECT_NE(all.find("monitor: DVI: the display's EDID has no CTA-861 extension"),
              std::string::npos)
        << all;
}

// Rates within the rules' windows and not beyond them.
TEST(OneDisplayVideo, VesaRatesCountFrom59Point5To60Point5AndHdmiRatesWithinHalfAPercent) {
    // Each row is a single detailed timing and the caption it must turn on. The rate is not stored
    // but follows from the timing, so a small change to the clock can move a row across a window's
    // edge.
    struct Case {
        const char* name;
        // The fields begin with the pixel clock in kHz, then the active width and horizontal
        // blanking; the height and vertical blanking come sixth and seventh. The rate is the clock
        // divided by the total pixels: 148352000 / ((1920 + 280) * (1080 + 45)) = 59.94 Hz.
        edidtest::Dtd dtd;
        const char* caption;  // "" for none
    };
    // The rows tell the two rules apart. 800x600 at 60.317 Hz is 0.53 % from 60, too far for the
    // half per cent rule, yet inside the window that ends at 60.5. 1024x768 comes to 56000000 /
    // (1184 * 780) = 60.64 Hz and falls outside it. The last row shows that "1280*1024" is also
    // reached from 75 Hz.
    const std::vector<Case> cases = {
        // 1920x1080 at 59.94 Hz: within 0.5 % of VIC 16's 60 Hz.
        {"1080p at 59.94", {148352, 1920, 280, 88, 44, 1080, 45, 4, 5}, "1080P"},
        // 1920x1080 at 59.5 Hz: 0.83 % from 60, no HDMI form.
        {"1080p at 59.5", {147262, 1920, 280, 88, 44, 1080, 45, 4, 5}, ""},
        // 800x600 at 60.317 Hz (DMT) is "at 60"; 1024x768 at 60.64 Hz is not.
        {"800x600 DMT", {40000, 800, 256, 40, 128, 600, 28, 1, 4}, "800*600"},
        {"1024x768 at 60.6", {56000, 1024, 160, 48, 32, 768, 12, 3, 4}, ""},
        {"1280x1024 at 75", {135000, 1280, 408, 16, 144, 1024, 42, 1, 3}, "1280*1024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The builder is given no established timings and no video codes, so any caption in the
        // result must come from this one detailed timing.
        const Bytes edid = edidtest::EdidBuilder().Detailed(c.dtd).Cta(0).Hdmi().Build();
        const EdidMatch match = Match({Display("d", edid)});
        const std::string text = edidjson::SettingsFileText(match.settings);
        // The closing bracket is part of the text looked for, so a second caption in the list
        // fails the test as well as a missing one.
        const std::string expected = *c.caption == '\0'
                                         ? "\"video\": []"
                                         : std::string("\"video\": [\"") + c.caption + "\"]";
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
}

// Short video descriptors 129 to 192 are the code less 128, marked native; 128 is reserved;
// from 193 on they are codes again.
TEST(OneDisplayVideo, NativeDescriptorsAreTheirCodeLess128) {
    // The values sit on the edges of the ranges: code 64 marked native is 192, the last such
    // value, and 193 is the first that is a plain code again. Code 19 marked native is 147 and
    // must turn on "720P" just as a plain 19 would. The established timing accounts for "640*480".
    const Bytes edid = edidtest::EdidBuilder()
                           .Established(edidtest::kEst640x480p60)
                           .Cta(0)
                           .Video({edidtest::Native(19), edidtest::Native(64), 128, 193})
                           .Hdmi()
                           .Build();
    const EdidMatch match = Match({Display("d", edid)});
    EXPECT_NE(edidjson::SettingsFileText(match.settings).find("\"video\": [\"720P\",\"640*480\"]"),
              std::string::npos)
        << edidjson::SettingsFileText(match.settings);
    // VIC 193 is noted by its number alone, without a timing. The reserved value comes after both
    // codes that are outside every caption, though it stands before 193 in the block.
    EXPECT_EQ(Lines(match.notes),
              Lines({"VIC 64 (1920x1080 at 100 Hz) is outside every caption",
                     "VIC 193 is outside every caption",
                     "a short video descriptor of value 128 is reserved; left out",
                     "\"720P\" also offers VIC 4 (1280x720 at 60 Hz), which the display lacks"}));
}

// A broken file and how its fault must read. The message is the beginning of the expected text,
// not always the whole of it.
struct FaultCase {
    const char* name;
    Bytes bytes;
    std::string message;
};

// Changes one byte of a copy; the caller's EDID stays as it was. By default the checksum of that
// byte's block is made right again, so that the reader gets past it to the fault under test;
// passing false leaves it wrong for the checksum cases. The block must be there in full, and an
// edit of the checksum byte itself lasts only with false.
Bytes Edited(Bytes bytes, std::size_t at, std::uint8_t value, bool fixChecksum = true) {
    bytes[at] = value;
    if (fixChecksum) {
        // Integer division rounds down to the start of the block: byte 200 gives 128, so the
        // checksum written is byte 255.
        const std::size_t block = at / 128 * 128;
        unsigned sum = 0;
        for (std::size_t i = block; i < block + 127; ++i)
            sum += bytes[i];
        // The 128 bytes of a block must sum to 0 modulo 256. If the first 127 sum to 0x1234, the
        // last becomes 0xCC, as 0x34 + 0xCC = 0x100. The sum is unsigned, so negating it wraps in
        // a defined way.
        bytes[block + 127] = static_cast<std::uint8_t>(-sum & 0xFF);
    }
    return bytes;
}

// Turns the characters into bytes with no terminating zero, as a text file would hold them.
Bytes Text(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(BrokenEdids, AreRefusedNamingTheBlockAndTheByte) {
    const Bytes tv = edidtest::Tv60Hz();
    Bytes shortFile(tv.begin(), tv.end() - 1);
    Bytes longFile = tv;
    // The bytes added are zeros, and a block of zeros has a valid checksum, so what remains wrong
    // is the count: one extension means 256 bytes, and there are 384.
    longFile.resize(tv.size() + 128);
    // Extension 1's data blocks end at byte tv[130]; the Video Data Block is the first.
    const std::uint8_t dataEnd = tv[130];
    // Offsets count from the file's start, the messages' from the block's: 132 is byte 4 of block
    // 1. 0x5F there is a video block (tag 2) of 31 bytes. 132 + 9 is the audio block's header;
    // 0x22 leaves it 2 bytes, and a descriptor takes 3, hence the fault at byte 14. For the last
    // row the timings' offset becomes 120 and bytes 248 and 249 get a clock that is not zero, so a
    // timing of 18 bytes starts there with 8 left.
    const std::vector<FaultCase> cases = {
        {"empty",
         {},
         "block 0, byte 0: not an EDID: it does not start with 00 FF FF FF FF FF FF 00"},
        {"text", Text("{\"mode\": \"pc\"}\n"),
         "block 0, byte 0: not an EDID: it does not start with 00 FF FF FF FF FF FF 00"},
        {"header byte 5", Edited(tv, 5, 0xFE),
         "block 0, byte 5: not an EDID: it does not start with 00 FF FF FF FF FF FF 00"},
        {"base block checksum", Edited(tv, 0x40, 0x12, false),
         "block 0, byte 127: the checksum is wrong: the block's bytes sum to"},
        {"extension checksum", Edited(tv, 200, 0x12, false),
         "block 1, byte 127: the checksum is wrong: the block's bytes sum to"},
        {"a byte short", shortFile,
         "block 0, byte 126: 1 extensions make 256 bytes, but there are 255"},
        {"a block too many", longFile,
         "block 0, byte 126: 1 extensions make 256 bytes, but there are 384"},
        {"four extensions", Edited(tv, 126, 4),
         "block 0, byte 126: 4 extensions; the reader takes at most 3"},
        {"base block cut", Bytes(tv.begin(), tv.begin() + 100),
         "block 0, byte 100: the base block ends after 100 bytes, not 128"},
        {"unknown extension", Edited(tv, 128, 0x33),
         "block 1, byte 0: an unknown extension, tag 0x33"},
        {"data blocks' end outside", Edited(tv, 130, 2),
         "block 1, byte 2: the detailed timings' offset 2 is outside the block (4 to 127)"},
        {"data block past the end", Edited(tv, 132, 0x5F),
         ("block 1, byte 4: a data block of 31 bytes runs past the data blocks' end at byte " +
          std::to_string(dataEnd))},
        {"audio descriptor cut", Edited(tv, 132 + 9, 0x22),
         "block 1, byte 14: a short audio descriptor runs past its Audio Data Block"},
        {"detailed timing past the block",
         Edited(Edited(Edited(tv, 130, 120), 248, 0x01), 249, 0x1D),
         "block 1, byte 120: a detailed timing runs past the block's end"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A read that returns reaches ADD_FAILURE, and an exception of another type is not caught
        // here, so either one fails the test.
        try {
            ReadDisplayEdid(c.bytes);
            ADD_FAILURE() << "read without a fault";
        } catch (const EdidFault& fault) {
            // Just the beginning is compared, so the checksum rows need not state the sum that the
            // reader found. A message shorter than expected is a mismatch, not an error in substr.
            EXPECT_EQ(std::string(fault.what()).substr(0, c.message.size()), c.message);
        }
    }
}

TEST(BrokenEdids, AnHdmiBlockWhoseVicsRunPastItsEnd) {
    Bytes tv = edidtest::Tv4K();
    // The HDMI block: find its OUI and claim one HDMI VIC more than it holds.
    std::size_t at = 132;
    // Walks the data blocks from the first one: the top three bits of a header are the tag, 3 for
    // vendor-specific, and the low five the length, so the next header is 1 + length further on.
    // The OUI is stored low byte first, and its first two bytes tell this block from the HDMI
    // Forum's, which has tag 3 too. The loop ends at the match, so the EDID used must hold such a
    // block.
    while (!(tv[at] >> 5 == 3 && tv[at + 1] == 0x03 && tv[at + 2] == 0x0C))
        at += 1 + (tv[at] & 0x1F);
    // Nine payload bytes precede the lengths when the block has no latency fields: three of OUI,
    // two of physical address, then features, maximum clock, the flags and the 3D byte.
    const std::size_t lengths = at + 1 + 9;
    // The HDMI VIC count is in the top three bits and the 3D length in the low five, so 5 << 5
    // claims five VICs and no 3D data. Edited corrects the checksum, or that would be the fault
    // reported.
    tv = Edited(tv, lengths, static_cast<std::uint8_t>(5 << 5));
    try {
        ReadDisplayEdid(tv);
        ADD_FAILURE() << "read without a fault";
    } catch (const EdidFault& fault) {
        EXPECT_EQ(fault.block, 1);
        // The fault is placed at the byte that makes the false claim, counted from the start of
        // block 1, not at the first VIC that is missing.
        EXPECT_EQ(fault.byte, static_cast<int>(lengths - 128));
        EXPECT_NE(std::string(fault.what()).find("5 HDMI VICs run past its end"), std::string::npos)
            << fault.what();
    }
}

// An extension of a kind the reader knows but does not read is a note; the set is the same.
TEST(DisplayEdids, AKnownExtensionBesidesTheCtaOneIsNotedAndSkipped) {
    // The base block must announce two extensions before a third block is added, or the file's
    // size would be the fault.
    Bytes tv = Edited(edidtest::Tv5060(), 126, 2);
    Bytes displayId(128, 0);
    displayId[0] = 0x70;
    displayId[1] = 0x12;
    tv.insert(tv.end(), displayId.begin(), displayId.end());
    // Byte 126 of the new block is zero already; the call is made for the checksum it writes. 0x70
    // + 0x12 is 0x82, so byte 127 becomes 0x7E. It has to come after the insert, as it works on
    // the whole block.
    tv = Edited(tv, 256 + 126, 0);
    const EdidMatch alone = Match({Display("tv", edidtest::Tv5060())});
    const EdidMatch match = Match({Display("tv", tv)});
    // Both matches use the same name, so the note put in front below is the one difference allowed
    // between them.
    EXPECT_EQ(match.settings, alone.settings);
    std::vector<std::string> notes = alone.notes;
    notes.insert(notes.begin(), "block 2 (DisplayID Extension) is not read");
    EXPECT_EQ(Lines(match.notes), Lines(notes));
}

// Hex as edid-decode prints it, as xxd -p writes it, and what stops it.
TEST(HexEdids, ReadLikeTheBinaryUpToTheFirstLineThatIsNotHex) {
    // Two layouts of the same bytes: 16 to a line with spaces and an empty line after each block,
    // and 30 to a line without spaces, where the last line is shorter and has no line end. The
    // first also has a heading and an empty line before the hex, which the reader must pass over.
    const Bytes tv = edidtest::Tv5060();
    std::string spaced = "edid-decode (hex):\n\n";
    std::string plain;
    for (std::size_t i = 0; i < tv.size(); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", tv[i]);
        spaced += std::string(pair) + (i % 16 == 15 ? "\n" : " ");
        if (i % 128 == 127)
            spaced += "\n";
        plain += std::string(pair) + (i % 30 == 29 ? "\n" : "");
    }
    // The dashes and the block heading after the hex must end it without adding bytes; comparing
    // the whole of bytes shows that nothing was lost or added.
    EXPECT_EQ(ReadDisplayEdid(Text(spaced + "----------------\n\nBlock 0, Base EDID:\n")).bytes,
              tv);
    EXPECT_EQ(ReadDisplayEdid(Text(plain)).bytes, tv);

    // A line of something else ends the hex: the extension is then missing.
    const std::string cut =
        spaced.substr(0, spaced.find("02 03")) + "Block 1\n" + spaced.substr(spaced.find("02 03"));
    // "02 03" are the tag and revision that open the CTA extension, so the line put in falls
    // between the blocks. The reader keeps the 128 bytes before it, a base block that is sound by
    // itself but announces an extension, and the fault is the count in byte 126.
    try {
        ReadDisplayEdid(Text(cut));
        ADD_FAILURE() << "read without a fault";
    } catch (const EdidFault& fault) {
        EXPECT_STREQ(fault.what(),
                     "block 0, byte 126: 1 extensions make 256 bytes, but there are 128");
    }
}

// These come from the EDID's own descriptors and are separate from the name a test gives to
// Display. "TV FIFTYSIXTY" fills all 13 characters of a descriptor's text, so no line end follows
// it; the serial is shorter, so its line end and padding must be dropped.
TEST(DisplayEdids, GiveTheNameAndSerialOfTheirDescriptors) {
    const DisplayEdid edid = ReadDisplayEdid(edidtest::Tv5060());
    EXPECT_EQ(edid.name, "TV FIFTYSIXTY");
    EXPECT_EQ(edid.serial, "5060-0001");
    EXPECT_EQ(ReadDisplayEdid(edidtest::BasicAudioTv()).name, "");
}

}  // namespace
