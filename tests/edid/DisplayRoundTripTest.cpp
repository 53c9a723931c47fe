// Each test display's EDID and the composed EDID of the set matched to it, both read by Debian's
// edid-decode: the set advertises no timing, audio format, channel count, rate, colour depth or
// speaker that the display lacks (but the forms that a note names), and every one it has that a
// caption can carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "EdidDecodeRun.h"
#include "edid/CtaEdid.h"
#include "edid/DisplayMatch.h"
#include "support/TestDisplays.h"

namespace {

using Names = std::set<std::string>;

// The timings the captions stand for, as edid-decode names them (rates rounded).
const Names kHdmiCaptionTimings = {
    "3840x2160@24", "3840x2160@25",  "3840x2160@30",  "1920x1080@60", "1920x1080@50",
    "1920x1080@24", "1920x1080i@60", "1920x1080i@50", "1280x720@60",  "1280x720@50",
    "720x480@60",   "720x576@50",    "1440x480i@60",  "1440x576i@50",
};
const Names kVesaCaptionTimings = {
    "640x480@60",   "800x600@60",  "1024x768@60",  "1280x1024@60",
    "1280x1024@75", "1440x900@60", "1680x1050@60", "1920x1200@60",
};
// edid-decode's names of the audio formats 1 to 14 and of the switch's seven speakers.
const Names kSlotFormats = {
    "Linear PCM",
    "AC-3",
    "MPEG 1 (Layers 1 & 2)",
    "MPEG 1 Layer 3 (MP3)",
    "MPEG2 (multichannel)",
    "AAC LC",
    "DTS",
    "ATRAC",
    "One Bit Audio",
    "Enhanced AC-3 (DD+)",
    "DTS-HD",
    "MAT (MLP)",
    "DST",
    "WMA Pro",
};
const Names kSwitchSpeakers = {"FL/FR", "LFE1", "FC", "BL/BR", "BC", "FLc/FRc", "RLC/RRC"};

Names Union(std::initializer_list<const std::vector<std::string>*> lists) {
    Names names;
    for (const auto* list : lists)
        names.insert(list->begin(), list->end());
    return names;
}

Names Within(const Names& names, const Names& allowed) {
    Names inside;
    std::set_intersection(names.begin(), names.end(), allowed.begin(), allowed.end(),
                          std::inserter(inside, inside.end()));
    return inside;
}

Names Minus(const Names& names, const Names& taken) {
    Names rest;
    std::set_difference(names.begin(), names.end(), taken.begin(), taken.end(),
                        std::inserter(rest, rest.end()));
    return rest;
}

// What the notes say the set offers although the display lacks it: the timings ("WxH@HZ"), or
// the video codes.
const std::regex kNotedTiming(R"((\d+x\d+i?) at ([0-9.]+) Hz)");
const std::regex kNotedVic(R"((?:^|[^I] )VIC (\d+))");

Names NotedAsLacking(const std::vector<std::string>& notes, const std::regex& pattern) {
    Names names;
    for (const std::string& note : notes) {
        if (note.find("which the display lacks") == std::string::npos)
            continue;
        for (std::sregex_iterator it(note.begin(), note.end(), pattern), end; it != end; ++it) {
            const std::smatch& found = *it;
            names.insert(found.size() > 2
                             ? found[1].str() + "@" +
                                   std::to_string(static_cast<int>(std::stod(found[2].str()) + 0.5))
                             : found[1].str());
        }
    }
    return names;
}

bool Noted(const std::vector<std::string>& notes, const std::string& text) {
    return std::any_of(notes.begin(), notes.end(), [&](const std::string& note) {
        return note.find(text) != std::string::npos;
    });
}

struct TestEdid {
    const char* name;
    edidtest::Bytes edid;
};

class RoundTrip : public ::testing::TestWithParam<TestEdid> {};

TEST_P(RoundTrip, TheComposedSetAdvertisesWhatTheDisplayTakesAndNoMore) {
    const TestEdid& d = GetParam();
    const NamedDisplay display{d.name, ReadDisplayEdid(d.edid)};
    const EdidMatch match = MatchDisplays({&display, 1});
    const std::optional<CtaEdid> composed = EncodeCtaEdid(match.settings);
    ASSERT_TRUE(composed.has_value());

    const DecodedEdid own = RunEdidDecode(std::span<const std::uint8_t>(d.edid));
    const DecodedEdid set = RunEdidDecode(*composed);
    SCOPED_TRACE("display:\n" + own.output + "\ncomposed set:\n" + set.output);
    ASSERT_EQ(set.exitStatus, 0);
    EXPECT_EQ(set.failures, std::vector<std::string>{});

    // Video: VESA captions from any timing; HDMI ones from detailed timings and codes.
    const Names has =
        Union({&own.dmtTimings, &own.detailedTimings, &own.vicTimings, &own.hdmiVicTimings});
    const Names carriable = [&] {
        Names names = Within(Union({&own.dmtTimings, &own.detailedTimings}), kVesaCaptionTimings);
        const Names hdmi =
            Within(Union({&own.detailedTimings, &own.vicTimings, &own.hdmiVicTimings}),
                   kHdmiCaptionTimings);
        names.insert(hdmi.begin(), hdmi.end());
        return names;
    }();
    const Names offered =
        Union({&set.dmtTimings, &set.detailedTimings, &set.vicTimings, &set.hdmiVicTimings});
    EXPECT_EQ(Minus(carriable, offered), Names{});
    // A code the set offers is the display's when it has the code or its timing as a detailed
    // one; the others are those the notes name.
    Names lackingVics;
    for (const auto& [vic, timing] : set.timingOfVic) {
        if (own.timingOfVic.count(vic) == 0 &&
            std::count(own.detailedTimings.begin(), own.detailedTimings.end(), timing) == 0)
            lackingVics.insert(std::to_string(vic));
    }
    EXPECT_EQ(lackingVics, NotedAsLacking(match.notes, kNotedVic));
    // Any other timing it offers is the display's, or one the notes name.
    const Names other = Union({&set.dmtTimings, &set.detailedTimings, &set.hdmiVicTimings});
    EXPECT_EQ(Minus(Minus(other, has), NotedAsLacking(match.notes, kNotedTiming)), Names{});

    // Audio: the display's first descriptor of each format the switch has, the first eight,
    // with their channels and rates; basic audio alone is two-channel PCM at 32 to 48 kHz.
    std::vector<DecodedSad> expected;
    if (own.hdmiBlock) {
        for (const DecodedSad& sad : own.sads) {
            if (expected.size() < 8 && kSlotFormats.count(sad.format) != 0)
                expected.push_back({sad.format, sad.channels, sad.rates, ""});
        }
        // Each descriptor left out is a note.
        const auto leftOut = std::count_if(
            match.notes.begin(), match.notes.end(),
            [](const std::string& note) { return note.starts_with("audio descriptor "); });
        EXPECT_EQ(static_cast<std::size_t>(leftOut), own.sads.size() - expected.size());
        if (own.sads.empty() && own.basicAudio)
            expected.push_back({"Linear PCM", 2, "48 44.1 32", ""});
    }
    std::vector<DecodedSad> advertised;
    for (const DecodedSad& sad : set.sads)
        advertised.push_back({sad.format, sad.channels, sad.rates, ""});
    EXPECT_EQ(advertised, expected);

    const Names ownSpeakers(own.speakers.begin(), own.speakers.end());
    EXPECT_EQ(Names(set.speakers.begin(), set.speakers.end()),
              own.hdmiBlock ? Within(ownSpeakers, kSwitchSpeakers) : Names{});
    // The others by edid-decode's names.
    for (const std::string& speaker : Minus(ownSpeakers, kSwitchSpeakers))
        EXPECT_TRUE(Noted(match.notes, "speaker " + speaker + ": beyond the switch's speakers"))
            << speaker;

    // Colour: the depths and 3D of the HDMI block, YCbCr of the header; deep colour in 4:4:4
    // comes with deep colour and 4:4:4, or a note says the display lacks it.
    const Names ownFeatures(own.hdmiFeatures.begin(), own.hdmiFeatures.end());
    Names setFeatures(set.hdmiFeatures.begin(), set.hdmiFeatures.end());
    if (setFeatures.count("DC_Y444") != 0 && ownFeatures.count("DC_Y444") == 0) {
        EXPECT_TRUE(Noted(match.notes, "deep colour in YCbCr 4:4:4"));
        setFeatures.erase("DC_Y444");
    }
    EXPECT_EQ(setFeatures, ownFeatures);
    EXPECT_EQ(set.hdmiBlock, own.hdmiBlock);
    EXPECT_EQ(set.ycbcr444, own.hdmiBlock && own.ycbcr444);
    EXPECT_EQ(set.ycbcr422, own.hdmiBlock && own.ycbcr422);
}

INSTANTIATE_TEST_SUITE_P(
    Displays, RoundTrip,
    ::testing::Values(TestEdid{"Tv60Hz", edidtest::Tv60Hz()},
                      TestEdid{"Tv5060", edidtest::Tv5060()}, TestEdid{"Tv4K", edidtest::Tv4K()},
                      TestEdid{"DviMonitor", edidtest::DviMonitor()},
                      TestEdid{"Soundbar", edidtest::Soundbar()},
                      TestEdid{"Receiver", edidtest::Receiver()},
                      TestEdid{"BasicAudioOnly", edidtest::BasicAudioTv()},
                      TestEdid{"DetailedOnly1080p", edidtest::DetailedOnly1080p()},
                      TestEdid{"Projector", edidtest::Projector()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
