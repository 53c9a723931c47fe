// The settings-file codec without a port: records through a file and back, and the lines of
// syntax errors.
#include <gtest/gtest.h>

#include <string>

#include "cli/SettingsFile.h"
#include "edid/EdidCaptions.h"
#include "edid/PortEdidConfig.h"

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

TEST(SettingsFile, EveryRecordComesBackFromItsFile) {
    const RecordCase cases[] = {
        {"all zero", PortEdidConfig{}},
        {"defaults, copy mode from TV 3", Defaults(1, 2)},
        {"every flag and eight slots", AllOn()},
        {"empty slots between", Gaps()},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = cli::SettingsFileText(c.config);
        PortEdidConfig read = AllOn();
        EXPECT_EQ(cli::ParseSettings(text, read), "") << text;
        EXPECT_TRUE(read == c.config) << text;
    }
}

// Each rate goes to its own field of its own slot, the reversed arrays included.
TEST(SettingsFile, RatesLandInTheirSlotsFields) {
    for (const SampleRate& rate : kSampleRates) {
        SCOPED_TRACE(rate.text);
        const std::string text = std::string(R"({"mode": "pc", "audio": [{"format": "PCM"},)") +
                                 R"( {"format": "AAC", "rates": [)" + rate.text + "]}]}";
        PortEdidConfig read{};
        ASSERT_EQ(cli::ParseSettings(text, read), "");
        PortEdidConfig expected{};
        expected.nEdidMode = 2;
        expected.nAudioFormat[0] = 1;
        expected.nAudioFormat[1] = 6;
        EdidField(expected, rate.field(2)) = 1;
        EXPECT_TRUE(read == expected);
    }
}

// A failed read leaves the record untouched, even when members before the bad one were good.
TEST(SettingsFile, RefusedFileLeavesTheRecordAlone) {
    PortEdidConfig config = AllOn();
    EXPECT_NE(cli::ParseSettings(R"({"mode": "dip", "video": [], "3d": "yes"})", config), "");
    EXPECT_TRUE(config == AllOn());
}

// Values that no setting names are written as numbers, and a file with them is refused.
TEST(SettingsFile, ValuesWithoutANameAreShownButNotTaken) {
    PortEdidConfig config{};
    config.nEdidMode = 5;
    config.nAudioFormat[0] = 15;
    const Json::Value document = cli::SettingsToJson(config);
    EXPECT_EQ(document["mode"].asInt(), 5);
    EXPECT_EQ(document["audio"][0]["format"].asInt(), 15);
    PortEdidConfig read{};
    EXPECT_EQ(cli::ParseSettings(cli::SettingsFileText(config), read),
              "2: mode: must be \"dip\", \"copy\" or \"pc\", not 5");
}

}  // namespace
