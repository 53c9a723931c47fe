// The JSON form of the settings without a port: records through a document and back, and what
// a document that cannot be taken says.
#include <gtest/gtest.h>

#include <string>

#include "edid/EdidCaptions.h"
#include "edid/PortEdidConfig.h"
#include "edidjson/SettingsJson.h"

namespace {

struct RecordCase {
    const char* name;
    PortEdidConfig config;
};

PortEdidConfig Defaults(std::int32_t mode, std::int32_t copyTv) {
    PortEdidConfig config{};
    config.nEdidMode = mode;
    config.nCopyTv = copyTv;
    LoadDefaultEdid(config);
    return config;
}

PortEdidConfig AllOn() {
    PortEdidConfig config{};
    config.nEdidMode = 2;
    config.nCopyTv = 3;
    for (int field = 2; field < kEdidFieldCount; ++field)
        EdidField(config, field) = 1;
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        config.nAudioFormat[slot - 1] = slot + 6;  // DTS .. WMA Pro
        config.nAudioChannels[slot - 1] = slot - 1;
    }
    return config;
}

// Slot 1 empty with rates of its own, slot 3 in use: the file keeps every slot in its place.
PortEdidConfig Gaps() {
    PortEdidConfig config = Defaults(1, 2);
    config.nAudioChannels[0] = 4;
    EdidField(config, Rate32kField(1)) = 1;
    config.nAudioFormat[2] = 1;
    EdidField(config, Rate176kField(3)) = 1;
    EdidField(config, Rate96kField(3)) = 1;
    return config;
}

TEST(SettingsJson, EveryRecordComesBackFromItsFile) {
    const RecordCase cases[] = {
        {"all zero", PortEdidConfig{}},
        {"defaults, copy mode from TV 3", Defaults(1, 2)},
        {"every flag and eight slots", AllOn()},
        {"empty slots between", Gaps()},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = edidjson::SettingsFileText(c.config);
        EXPECT_TRUE(edidjson::ParseSettings(text) == c.config) << text;
    }
}

// Each rate goes to its own field of its own slot, the reversed arrays included.
TEST(SettingsJson, RatesLandInTheirSlotsFields) {
    for (const SampleRate& rate : kSampleRates) {
        SCOPED_TRACE(rate.text);
        const std::string text = std::string(R"({"mode": "pc", "audio": [{"format": "PCM"},)") +
                                 R"( {"format": "AAC", "rates": [)" + rate.text + "]}]}";
        const PortEdidConfig read = edidjson::ParseSettings(text);
        PortEdidConfig expected{};
        expected.nEdidMode = 2;
        expected.nAudioFormat[0] = 1;
        expected.nAudioFormat[1] = 6;
        EdidField(expected, rate.field(2)) = 1;
        EXPECT_TRUE(read == expected);
    }
}

// A document is refused whole at its first fault, even when members before it were good.
TEST(SettingsJson, RefusalNamesTheLineAndMemberOfTheFirstFault) {
    try {
        edidjson::ParseSettings(
            "{\"mode\": \"dip\", \"video\": [],\n \"3d\": \"yes\", \"dvi\": 2}");
        ADD_FAILURE() << "taken";
    } catch (const edidjson::SettingsError& error) {
        EXPECT_STREQ(error.what(), "2: 3d: must be true or false, not \"yes\"");
    }
}

// Values that no setting names are written as numbers, and a file with them is refused.
TEST(SettingsJson, ValuesWithoutANameAreShownButNotTaken) {
    PortEdidConfig config{};
    config.nEdidMode = 5;
    config.nAudioFormat[0] = 15;
    const Json::Value document = edidjson::SettingsToJson(config);
    EXPECT_EQ(document["mode"].asInt(), 5);
    EXPECT_EQ(document["audio"][0]["format"].asInt(), 15);
    try {
        edidjson::ParseSettings(edidjson::SettingsFileText(config));
        ADD_FAILURE() << "taken";
    } catch (const edidjson::SettingsError& error) {
        EXPECT_STREQ(error.what(), "2: mode: must be \"dip\", \"copy\" or \"pc\", not 5");
    }
}

}  // namespace
