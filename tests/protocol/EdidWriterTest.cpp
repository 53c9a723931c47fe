/*
 * Compares the frames built from EDID records with their exact text. A frame names register 5 +
 * port, then carries six settings bytes, the length of the audio data and two bytes for each used
 * slot. A slot counts as used when its format is not zero, and that one rule decides both the
 * length and which descriptors follow. The helpers for flags and length are also checked alone,
 * which helps to tell where a wrong frame comes from.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "edid/EdidPayload.h"
#include "edid/EdidTestRecords.h"
#include "protocol/EdidCommands.h"

namespace {

// A record, the port it is sent to and the whole frame expected. The record comes from a function,
// so a case can start from a shared record and change a few fields.
struct ApplyCase {
    const char* name;
    PortEdidConfig (*record)();
    std::int32_t port;
    const char* text;
};

const ApplyCase kApplyCases[] = {
    {"ZeroRecord", [] { return PortEdidConfig{}; }, 0, "SW 05 00 00 00 00 00 00 00L"},
    {"DefaultSet", DefaultPcSetRecord, 0, "SW 05 02 3F 6F 10 30 01 00L"},
    {"OnePcmSlot", DefaultWithPcmRecord, 0, "SW 05 02 3F 6F 10 30 01 02 0907L"},
    {"EmptySlotBeforeUsedSlot",
     [] {
         // Slot 1 stays empty, so the frame has one descriptor and length 02, and nothing in it
         // tells that the values came from slot 2.
         PortEdidConfig config = DefaultPcSetRecord();
         SetSlot(config, 2, 2, 5, kRate48);
         return config;
     },
     0, "SW 05 02 3F 6F 10 30 01 02 1504L"},
    {"EverythingOnInput4",
     [] {
         PortEdidConfig config{};
         // Indexes 0 and 1 are the two four-bit values, set apart below: 3 and 2 share a byte as
         // 0x32. Bytes F8 and 30 show that unused bits stay zero even with all flags on.
         for (int index = 2; index < kEdidFieldCount; ++index) {
             EdidField(config, index) = 1;
         }
         config.nEdidMode = 2;
         config.nCopyTv = 3;
         for (int slot = 1; slot <= kAudioSlots; ++slot) {
             SetSlot(config, slot, 14, 7, 0x7F);
         }
         return config;
     },
     3, "SW 08 32 7F 7F F8 30 7F 10 777F 777F 777F 777F 777F 777F 777F 777FL"},
    {"EmptySlotSendsNeitherChannelsNorRates",
     [] {
         PortEdidConfig config{};
         // Format 0 makes the slot empty whatever else it holds, so just slot 3 is sent, as 0800.
         SetSlot(config, 1, 0, 7, 0x7F);
         SetSlot(config, 3, 1, 0, 0);
         return config;
     },
     0, "SW 05 00 00 00 00 00 00 02 0800L"},
    {"UsedSlotsKeepTheirOrder",
     [] {
         PortEdidConfig config{};
         SetSlot(config, 2, 4, 0, 0);
         // Format 7 and channel index 2 give 7 * 8 + 2 = 0x3A, and 44k gives 02.
         SetSlot(config, 5, 7, 2, kRate44);
         return config;
     },
     0, "SW 05 00 00 00 00 00 00 04 2000 3A02L"},
    {"AnyNonZeroFlagIsOn",
     [] {
         PortEdidConfig config{};
         // Each value must set one bit, just as 1 does. Masking with 1 instead of testing for
         // non-zero would lose the 2.
         config.bVesa640x480 = 2;
         config.b4K2K = 255;
         config.bSpkFlFr = -1;
         return config;
     },
     0, "SW 05 00 01 40 00 00 01 00L"},
    {"ValuesNoControlOffers",
     [] {
         PortEdidConfig config{};
         config.nEdidMode = 15;
         config.nCopyTv = 15;
         SetSlot(config, 1, 15, 7, 0);
         return config;
     },
     1, "SW 06 FF 00 00 00 00 00 02 7F00L"},
    {"EvenBits", EvenBitsRecord, 0, "SW 05 A5 55 55 50 10 55 02 2A55L"},
    {"BitPairs", BitPairsRecord, 0, "SW 05 C3 33 33 30 30 33 02 3333L"},
    {"LowNibbles", LowNibbleRecord, 0, "SW 05 0F 0F 0F 08 00 0F 02 0F0FL"},
    // Only the low bits of a field fit its place in the payload.
    {"SettingsNibblesKeepTheirLowFourBits",
     [] {
         PortEdidConfig config{};
         // The low four bits of -1 are F and those of 0x7FFFFFF2 are 2, which gives F2 with no
         // spill into other bytes.
         config.nCopyTv = -1;
         config.nEdidMode = 0x7FFFFFF2;
         return config;
     },
     0, "SW 05 F2 00 00 00 00 00 00L"},
    {"AudioValuesKeepTheirLowBits",
     [] {
         PortEdidConfig config{};
         // Formats keep four bits and channels three: 17 and 9 both become 1, giving 0x09.
         SetSlot(config, 1, 17, 9, 0);
         SetSlot(config, 2, -1, -1, kRate48);
         SetSlot(config, 3, INT32_MAX, INT32_MIN, 0);
         // Format 16 is not zero, so the slot is used and counted in length 08, although its low
         // four bits are zero and the descriptor reads 0001.
         SetSlot(config, 4, 16, 0, kRate32);
         return config;
     },
     0, "SW 05 00 00 00 00 00 00 08 0900 7F04 7800 0001L"},
};

void PrintTo(const ApplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ApplyEdidCommandCases : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyEdidCommandCases, EncodesTheRecord) {
    const ApplyCase& c = GetParam();
    EXPECT_STREQ(ApplyEdidCommand(c.record(), c.port).c_str(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Records, ApplyEdidCommandCases, ::testing::ValuesIn(kApplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApplyEdidCommandTest, LongestCommandFillsTheBuffer) {
    PortEdidConfig config{};
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        // Any non-zero format gives the longest frame, since each byte takes two digits whatever
        // its value.
        SetSlot(config, slot, 1, 0, 0);
    }
    const CommandFrame<68> frame = ApplyEdidCommand(config, 0);
    // "SW 05" is 5 characters, seven bytes with blanks 21, eight descriptors with blanks 40 and
    // "L" 1: 67, plus the terminator 68.
    EXPECT_EQ(std::strlen(frame.c_str()), sizeof frame.text - 1);
}

TEST(QueryEdidCommandTest, NamesTheInputsRegister) {
    const char* const texts[] = {"SR 05 L", "SR 06 L", "SR 07 L", "SR 08 L"};
    for (std::int32_t port = 0; port < 4; ++port) {
        EXPECT_STREQ(QueryEdidCommand(port).c_str(), texts[port]) << "port " << port;
    }
}

TEST(FlagsToHexTest, FirstFlagIsTheHighestBit) {
    EXPECT_EQ(FlagsToHex(0, 0, 0, 0), '0');
    EXPECT_EQ(FlagsToHex(1, 0, 0, 0), '8');
    EXPECT_EQ(FlagsToHex(0, 1, 0, 0), '4');
    EXPECT_EQ(FlagsToHex(0, 0, 1, 0), '2');
    EXPECT_EQ(FlagsToHex(0, 0, 0, 1), '1');
    EXPECT_EQ(FlagsToHex(1, 0, 1, 0), 'A');
    // Any non-zero flag counts as one, so these four add up to 8 + 4 + 2 + 1.
    EXPECT_EQ(FlagsToHex(7, -1, 2, 100), 'F');
}

TEST(AudioDataLengthTest, CountsTwoBytesPerUsedSlot) {
    PortEdidConfig config{};
    EXPECT_EQ(AudioDataLength(config), 0);
    // Channels and a rate without a format leave the slot empty, so the length stays 0.
    config.nAudioChannels[0] = 3;
    config.bRate44k[0] = 1;
    EXPECT_EQ(AudioDataLength(config), 0);
    config.nAudioFormat[1] = 1;
    // Slots 2 and 8 are used, which gives 4 even with a gap between them.
    config.nAudioFormat[7] = 15;
    EXPECT_EQ(AudioDataLength(config), 4);
    for (std::int32_t& format : config.nAudioFormat) {
        format = 2;
    }
    EXPECT_EQ(AudioDataLength(config), 16);
}

}  // namespace
