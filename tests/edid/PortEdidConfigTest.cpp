/*
 * Checks the numbering that lets PortEdidConfig be used as a flat list of fields, and the default
 * set loaded into it. Literal tables pair each index with its member, and the tests compare
 * EdidField and the slot helpers with them. The defaults test then relies on the same indexes to
 * examine a whole record by ranges.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "edid/EdidTestRecords.h"
#include "edid/PortEdidConfig.h"

namespace {

struct ScalarField {
    int index;
    // A pointer to member, so that the table names the field itself and a test can take its
    // address in any record.
    std::int32_t PortEdidConfig::*member;
};

const ScalarField kScalarFields[] = {
    {0, &PortEdidConfig::nEdidMode},
    {1, &PortEdidConfig::nCopyTv},
    {2, &PortEdidConfig::b4K2K},
    {3, &PortEdidConfig::bVesa640x480},
    {4, &PortEdidConfig::b720p},
    {5, &PortEdidConfig::bVesa800x600},
    {6, &PortEdidConfig::bVesa1024x768},
    {7, &PortEdidConfig::b1080i},
    {8, &PortEdidConfig::b1080p},
    {9, &PortEdidConfig::b1080p24},
    {10, &PortEdidConfig::bVesa1280x1024},
    {11, &PortEdidConfig::bVesa1440x900},
    {12, &PortEdidConfig::bVesa1680x1050},
    {13, &PortEdidConfig::bVesa1920x1200},
    {14, &PortEdidConfig::bDeep30},
    {15, &PortEdidConfig::bDeep36},
    {16, &PortEdidConfig::b3D},
    {17, &PortEdidConfig::b480i576i},
    {18, &PortEdidConfig::b480p576p},
    {19, &PortEdidConfig::bDeep48},
    {20, &PortEdidConfig::bYcbcr444},
    {21, &PortEdidConfig::bYcbcr422},
    {22, &PortEdidConfig::bDvi},
    {95, &PortEdidConfig::bSpkFC},
    {96, &PortEdidConfig::bSpkFlcFrc},
    {97, &PortEdidConfig::bSpkLfe},
    {98, &PortEdidConfig::bSpkFlFr},
    {99, &PortEdidConfig::bSpkRc},
    {100, &PortEdidConfig::bSpkRlRr},
    {101, &PortEdidConfig::bSpkRlcRrc},
};

struct ArrayField {
    // Index of element 0; the array's other elements follow it, so nAudioFormat from 23 runs up to
    // 30 and nAudioChannels starts at 31.
    int firstIndex;
    std::int32_t (PortEdidConfig::*member)[kAudioSlots];
};

const ArrayField kArrayFields[] = {
    {23, &PortEdidConfig::nAudioFormat}, {31, &PortEdidConfig::nAudioChannels},
    {39, &PortEdidConfig::bRate176k},    {47, &PortEdidConfig::bRate192k},
    {55, &PortEdidConfig::bRate32k},     {63, &PortEdidConfig::bRate44k},
    {71, &PortEdidConfig::bRate48k},     {79, &PortEdidConfig::bRate88k},
    {87, &PortEdidConfig::bRate96k},
};

// Addresses are compared first, because equal values could hide a wrong mapping. The second half
// gives each index a value of its own, so two indexes sharing one field would show: the later
// write replaces the earlier value.
TEST(EdidFieldTest, IndexesNameTheFieldsInOrder) {
    PortEdidConfig config{};
    // Refers to the same record, so reads through it use const access yet see what was written
    // through `config`.
    const PortEdidConfig& constConfig = config;
    for (const ScalarField& field : kScalarFields) {
        EXPECT_EQ(&EdidField(config, field.index), &(config.*field.member))
            << "field " << field.index;
    }
    for (const ArrayField& field : kArrayFields) {
        for (int element = 0; element < kAudioSlots; ++element) {
            const int index = field.firstIndex + element;
            EXPECT_EQ(&EdidField(config, index), &(config.*field.member)[element])
                << "field " << index;
        }
    }
    for (int index = 0; index < kEdidFieldCount; ++index) {
        EdidField(config, index) = 1000 + index;
    }
    for (int index = 0; index < kEdidFieldCount; ++index) {
        EXPECT_EQ(EdidField(constConfig, index), 1000 + index) << "field " << index;
    }
}

// Field indexes of every audio slot's controls: format, channels, then the rates 32, 44.1,
// 48, 88.2, 96, 176.4 and 192 kHz.
struct SlotFields {
    int slot;
    int format, channels, rate32, rate44, rate48, rate88, rate96, rate176, rate192;
};

// The 32, 48 and 96 kHz arrays hold slot 8 first, so their indexes fall as the slot rises: 32 kHz
// starts at 55, which puts slot 1 at 55 + 7 = 62 and slot 8 at 55. The other columns rise with the
// slot.
const SlotFields kSlotFields[] = {
    {1, 23, 31, 62, 63, 78, 79, 94, 39, 47}, {2, 24, 32, 61, 64, 77, 80, 93, 40, 48},
    {3, 25, 33, 60, 65, 76, 81, 92, 41, 49}, {4, 26, 34, 59, 66, 75, 82, 91, 42, 50},
    {5, 27, 35, 58, 67, 74, 83, 90, 43, 51}, {6, 28, 36, 57, 68, 73, 84, 89, 44, 52},
    {7, 29, 37, 56, 69, 72, 85, 88, 45, 53}, {8, 30, 38, 55, 70, 71, 86, 87, 46, 54},
};

TEST(EdidFieldTest, SlotHelpersFollowTheSlotOrderOfEachArray) {
    for (const SlotFields& s : kSlotFields) {
        SCOPED_TRACE(::testing::Message() << "slot " << s.slot);
        EXPECT_EQ(AudioFormatField(s.slot), s.format);
        EXPECT_EQ(AudioChannelsField(s.slot), s.channels);
        EXPECT_EQ(Rate32kField(s.slot), s.rate32);
        EXPECT_EQ(Rate44kField(s.slot), s.rate44);
        EXPECT_EQ(Rate48kField(s.slot), s.rate48);
        EXPECT_EQ(Rate88kField(s.slot), s.rate88);
        EXPECT_EQ(Rate96kField(s.slot), s.rate96);
        EXPECT_EQ(Rate176kField(s.slot), s.rate176);
        EXPECT_EQ(Rate192kField(s.slot), s.rate192);
    }
}

TEST(LoadDefaultEdidTest, LoadsTheDefaultSetAndKeepsModeAndCopySource) {
    struct Range {
        // Both ends are inclusive. The ranges below join without a gap from 2 to 101; 0 and 1 are
        // left out because the call must keep them.
        int first, last;
        std::int32_t value;
    };
    const Range kDefaults[] = {
        {2, 8, 1},   {9, 9, 0},   {10, 12, 1}, {13, 13, 0}, {14, 14, 1}, {15, 16, 0},  {17, 18, 1},
        {19, 19, 0}, {20, 21, 1}, {22, 94, 0}, {95, 97, 0}, {98, 98, 1}, {99, 101, 0},
    };
    // 9 is neither 0 nor 1, so a field that LoadDefaultEdid fails to write cannot pass for a
    // default.
    PortEdidConfig config = FilledConfig(9);
    // Set after the fill, and different from each other, so that a swap or an overwrite of the two
    // would be noticed.
    config.nEdidMode = 2;
    config.nCopyTv = 3;

    LoadDefaultEdid(config);

    EXPECT_EQ(config.nEdidMode, 2);
    EXPECT_EQ(config.nCopyTv, 3);
    for (const Range& range : kDefaults) {
        for (int index = range.first; index <= range.last; ++index) {
            EXPECT_EQ(EdidField(config, index), range.value) << "field " << index;
        }
    }
}

}  // namespace
