// Records encoded and run through Debian's edid-decode: it finds no failure, and what it decodes
// is what the record asks for. The expectations are written from the standards' names and
// numbers, not from the encoder's tables, so that a wrong entry there shows here.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "EdidDecodeRun.h"
#include "edid/CtaEdid.h"
#include "edid/EdidTestRecords.h"

namespace {

// What edid-decode should report. The defaults are those of a record with everything off.
struct Expected {
    std::string preferred = "640x480@60";
    std::vector<std::string> vesa = {"640x480@60"};  // sorted
    std::vector<int> vics{};                         // sorted
    std::vector<int> hdmiVics{};
    bool ycbcr444 = false, ycbcr422 = false, basicAudio = false;
    bool hdmi = true;
    int maxTmdsMhz = 165;
    std::vector<std::string> hdmiFeatures{};
    std::vector<std::string> speakers{};
    std::vector<DecodedSad> sads{};
};

struct ConformanceCase {
    std::string name;
    std::function<void(PortEdidConfig&)> edit;  // applied to a record in mode 2, all off
    Expected expected;
};

void PrintTo(const ConformanceCase& c, std::ostream* os) {
    *os << c.name;
}

// A sink with these speakers and no audio descriptor.
Expected Speakers(std::vector<std::string> names) {
    return {.basicAudio = true, .speakers = std::move(names)};
}

const std::vector<std::string> kDefaultVesa = {"1024x768@60", "1280x1024@60", "1280x1024@75",
                                               "1440x900@60", "1680x1050@60", "640x480@60",
                                               "800x600@60"};
// 3840x2160 at 30, 25 and 24 Hz.
const std::vector<int> k4KHdmiVics = {1, 2, 3};
const std::vector<int> kDefaultVics = {2,  3,  4,  5,  6,  7,  16, 17, 18,
                                       19, 20, 21, 22, 31, 93, 94, 95};

// Eight slots of eight formats, each with its own channel count and rates.
void EightFormats(PortEdidConfig& c) {
    SetSlot(c, 1, 1, 1, kRate32 | kRate44 | kRate48);    // PCM, 2 channels
    SetSlot(c, 2, 2, 5, kRate48);                        // AC-3, 6
    SetSlot(c, 3, 3, 1, kRate32 | kRate44);              // MPEG-1, 2
    SetSlot(c, 4, 4, 1, kRate44 | kRate48);              // MP3, 2
    SetSlot(c, 5, 6, 5, kRate48 | kRate96);              // AAC, 6
    SetSlot(c, 6, 7, 5, kRate44 | kRate48);              // DTS, 6
    SetSlot(c, 7, 10, 7, kRate48 | kRate96 | kRate192);  // Dolby Digital+, 8
    SetSlot(c, 8, 14, 1, kRate88 | kRate176);            // WMA Pro, 2
}

// The other six formats, an empty slot and a format code 15, which only a reply can store.
void OtherFormats(PortEdidConfig& c) {
    SetSlot(c, 1, 5, 7, kRate48);                        // MPEG2, 8 channels
    SetSlot(c, 2, 15, 3, kRate48);                       // code 15: left out
    SetSlot(c, 3, 8, 1, kRate44);                        // ATDAC, 2
    SetSlot(c, 5, 9, 5, kRate44 | kRate88);              // One Bit Audio, 6
    SetSlot(c, 6, 11, 7, kRate48 | kRate96 | kRate192);  // DTS-HD, 8
    SetSlot(c, 7, 12, 7, kRate32 | kRate192);            // Mat, 8
    SetSlot(c, 8, 13, 1, kRate44 | kRate88);             // DST, 2
}

std::vector<ConformanceCase> Cases() {
    std::vector<ConformanceCase> cases = {
        {"AllOff", [](PortEdidConfig&) {}, {}},
        {"DefaultSet",
         LoadDefaultEdid,
         {.preferred = "1920x1080@60",
          .vesa = kDefaultVesa,
          .vics = kDefaultVics,
          .hdmiVics = k4KHdmiVics,
          .ycbcr444 = true,
          .ycbcr422 = true,
          .basicAudio = true,
          .maxTmdsMhz = 340,
          .hdmiFeatures = {"DC_30bit", "DC_Y444"},
          .speakers = {"FL/FR"}}},

        // Each format alone: its VICs or VESA timings, and the preferred timing it gives.
        {"Only480i576i", [](auto& c) { c.b480i576i = 1; }, {.vics = {6, 7, 21, 22}}},
        {"Only480p576p",
         [](auto& c) { c.b480p576p = 1; },
         {.preferred = "720x480@60", .vics = {2, 3, 17, 18}}},
        {"Only720p", [](auto& c) { c.b720p = 1; }, {.preferred = "1280x720@60", .vics = {4, 19}}},
        {"Only1080i", [](auto& c) { c.b1080i = 1; }, {.vics = {5, 20}}},
        {"Only1080p",
         [](auto& c) { c.b1080p = 1; },
         {.preferred = "1920x1080@60", .vics = {16, 31}}},
        {"Only1080p24",
         [](auto& c) { c.b1080p24 = 1; },
         {.preferred = "1920x1080@24", .vics = {32}}},
        {"Only4K2K",
         [](auto& c) { c.b4K2K = 1; },
         {.preferred = "3840x2160@30",
          .vics = {93, 94, 95},
          .hdmiVics = k4KHdmiVics,
          .maxTmdsMhz = 300}},
        {"Only640x480", [](auto& c) { c.bVesa640x480 = 1; }, {}},
        {"Only800x600",
         [](auto& c) { c.bVesa800x600 = 1; },
         {.preferred = "800x600@60", .vesa = {"640x480@60", "800x600@60"}}},
        {"Only1024x768",
         [](auto& c) { c.bVesa1024x768 = 1; },
         {.preferred = "1024x768@60", .vesa = {"1024x768@60", "640x480@60"}}},
        {"Only1280x1024",
         [](auto& c) { c.bVesa1280x1024 = 1; },
         {.preferred = "1280x1024@60", .vesa = {"1280x1024@60", "1280x1024@75", "640x480@60"}}},
        {"Only1440x900",
         [](auto& c) { c.bVesa1440x900 = 1; },
         {.preferred = "1440x900@60", .vesa = {"1440x900@60", "640x480@60"}}},
        {"Only1680x1050",
         [](auto& c) { c.bVesa1680x1050 = 1; },
         {.preferred = "1680x1050@60", .vesa = {"1680x1050@60", "640x480@60"}}},
        {"Only1920x1200",
         [](auto& c) { c.bVesa1920x1200 = 1; },
         {.preferred = "1920x1200@60", .vesa = {"1920x1200@60", "640x480@60"}, .maxTmdsMhz = 195}},

        // Speakers one by one, then all of them.
        {"SpeakerFlFr", [](auto& c) { c.bSpkFlFr = 1; }, Speakers({"FL/FR"})},
        {"SpeakerLfe", [](auto& c) { c.bSpkLfe = 1; }, Speakers({"LFE1"})},
        {"SpeakerFc", [](auto& c) { c.bSpkFC = 1; }, Speakers({"FC"})},
        {"SpeakerRlRr", [](auto& c) { c.bSpkRlRr = 1; }, Speakers({"BL/BR"})},
        {"SpeakerRc", [](auto& c) { c.bSpkRc = 1; }, Speakers({"BC"})},
        {"SpeakerFlcFrc", [](auto& c) { c.bSpkFlcFrc = 1; }, Speakers({"FLc/FRc"})},
        {"SpeakerRlcRrc", [](auto& c) { c.bSpkRlcRrc = 1; }, Speakers({"RLC/RRC"})},
        {"EverySpeaker",
         [](auto& c) {
             c.bSpkFC = c.bSpkFlcFrc = c.bSpkLfe = c.bSpkFlFr = c.bSpkRc = c.bSpkRlRr =
                 c.bSpkRlcRrc = 1;
         },
         {.basicAudio = true,
          .speakers = {"FL/FR", "LFE1", "FC", "BL/BR", "BC", "FLc/FRc", "RLC/RRC"}}},

        // Audio descriptors: every format code the lists offer, in slot order.
        {"EightAudioFormats",
         EightFormats,
         {.basicAudio = true,
          .sads = {{"Linear PCM", 2, "48 44.1 32", "Supported sample sizes (bits): 24 20 16"},
                   {"AC-3", 6, "48", "Maximum bit rate: 640 kb/s"},
                   {"MPEG 1 (Layers 1 & 2)", 2, "44.1 32", "Maximum bit rate: 448 kb/s"},
                   {"MPEG 1 Layer 3 (MP3)", 2, "48 44.1", "Maximum bit rate: 320 kb/s"},
                   {"AAC LC", 6, "96 48", "Maximum bit rate: 1728 kb/s"},
                   {"DTS", 6, "48 44.1", "Maximum bit rate: 1536 kb/s"},
                   {"Enhanced AC-3 (DD+)", 8, "192 96 48", ""},
                   {"WMA Pro", 2, "176.4 88.2", "Profile: 1"}}}},
        {"OtherAudioFormats",
         OtherFormats,
         {.basicAudio = true,
          .sads = {{"MPEG2 (multichannel)", 8, "48", "Maximum bit rate: 1072 kb/s"},
                   {"ATRAC", 2, "44.1", "Maximum bit rate: 296 kb/s"},
                   {"One Bit Audio", 6, "88.2 44.1", "Audio Format Code dependent value: 0x00"},
                   {"DTS-HD", 8, "192 96 48", "Audio Format Code dependent value: 0x00"},
                   {"MAT (MLP)", 8, "192 32", "Supports only Dolby TrueHD"},
                   {"DST", 2, "88.2 44.1", "Audio Format Code dependent value: 0x00"}}}},

        // Deep colour: each depth, with and without YCbCr 4:4:4, at 1080p60.
        {"Deep30With444",
         [](auto& c) { c.b1080p = c.bDeep30 = c.bYcbcr444 = 1; },
         {.preferred = "1920x1080@60",
          .vics = {16, 31},
          .ycbcr444 = true,
          .maxTmdsMhz = 190,
          .hdmiFeatures = {"DC_30bit", "DC_Y444"}}},
        {"Deep36Without444",
         [](auto& c) { c.b1080p = c.bDeep36 = c.bYcbcr422 = 1; },
         {.preferred = "1920x1080@60",
          .vics = {16, 31},
          .ycbcr422 = true,
          .maxTmdsMhz = 225,
          .hdmiFeatures = {"DC_36bit"}}},
        {"Deep48With444And422",
         [](auto& c) { c.b1080p = c.bDeep48 = c.bYcbcr444 = c.bYcbcr422 = 1; },
         {.preferred = "1920x1080@60",
          .vics = {16, 31},
          .ycbcr444 = true,
          .ycbcr422 = true,
          .maxTmdsMhz = 300,
          .hdmiFeatures = {"DC_48bit", "DC_Y444"}}},
        {"YCbCr444WithoutDeep",
         [](auto& c) { c.b1080p = c.bYcbcr444 = 1; },
         {.preferred = "1920x1080@60", .vics = {16, 31}, .ycbcr444 = true}},

        // 3D: with the 4K formats the HDMI VICs follow it; without them the list is empty.
        {"ThreeDWithDefaultSet",
         [](auto& c) {
             LoadDefaultEdid(c);
             c.b3D = 1;
         },
         {.preferred = "1920x1080@60",
          .vesa = kDefaultVesa,
          .vics = kDefaultVics,
          .hdmiVics = k4KHdmiVics,
          .ycbcr444 = true,
          .ycbcr422 = true,
          .basicAudio = true,
          .maxTmdsMhz = 340,
          .hdmiFeatures = {"DC_30bit", "DC_Y444", "3D present"},
          .speakers = {"FL/FR"}}},
        {"ThreeDWithout4K",
         [](auto& c) { c.b3D = c.b720p = c.b1080i = c.b1080p24 = 1; },
         {.preferred = "1920x1080@24", .vics = {4, 5, 19, 20, 32}, .hdmiFeatures = {"3D present"}}},

        // DVI: the video formats stay; audio, YCbCr, deep colour and 3D go with the HDMI block.
        {"DviWithEverythingElse",
         [](auto& c) {
             LoadDefaultEdid(c);
             EightFormats(c);
             c.bSpkFC = c.bSpkLfe = c.bSpkRlRr = 1;
             c.bDeep36 = c.bDeep48 = c.b3D = 1;
             c.bDvi = 1;
         },
         {.preferred = "1920x1080@60", .vesa = kDefaultVesa, .vics = kDefaultVics, .hdmi = false}},
    };
    return cases;
}

class CtaEdidConformanceTest : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(CtaEdidConformanceTest, EdidDecodeFindsNoFailureAndDecodesTheRecord) {
    const ConformanceCase& c = GetParam();
    PortEdidConfig record{};
    c.edit(record);
    record.nEdidMode = kEdidModePc;
    const std::optional<CtaEdid> edid = EncodeCtaEdid(record);
    ASSERT_TRUE(edid.has_value());

    const DecodedEdid decoded = RunEdidDecode(*edid);
    SCOPED_TRACE(decoded.output);
    ASSERT_EQ(decoded.exitStatus, 0);
    EXPECT_EQ(decoded.failures, std::vector<std::string>{});
    // It read our dump byte for byte (it echoes it with a blank line between the blocks).
    EXPECT_EQ(decoded.hexDump, CtaEdidHex(*edid));

    const Expected& e = c.expected;
    EXPECT_EQ(decoded.preferred, e.preferred);
    EXPECT_EQ(decoded.vesa, e.vesa);
    EXPECT_EQ(decoded.vics, e.vics);
    EXPECT_EQ(decoded.ycbcr444, e.ycbcr444);
    EXPECT_EQ(decoded.ycbcr422, e.ycbcr422);
    EXPECT_EQ(decoded.basicAudio, e.basicAudio);
    EXPECT_EQ(decoded.speakers, e.speakers);
    EXPECT_EQ(decoded.sads, e.sads);
    EXPECT_EQ(decoded.hdmiBlock, e.hdmi);
    if (e.hdmi) {
        EXPECT_EQ(decoded.physicalAddress, "1.0.0.0");
        EXPECT_EQ(decoded.maxTmdsMhz, e.maxTmdsMhz);
        EXPECT_EQ(decoded.hdmiFeatures, e.hdmiFeatures);
        EXPECT_EQ(decoded.hdmiVics, e.hdmiVics);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, CtaEdidConformanceTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
