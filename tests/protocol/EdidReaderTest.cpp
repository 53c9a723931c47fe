/*
 * Sends reply text through the decoder and the dispatch, then compares all four records, so that a
 * reply must fill its own record and leave the others alone. The fixture zeroes the shared state
 * first, and the test then fills the records with other values before the reply arrives. The last
 * two tests skip the text and hand decoded entries straight to the decoding functions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "edid/EdidPayload.h"
#include "edid/EdidTestRecords.h"
#include "protocol/EdidCommands.h"
#include "protocol/ProtocolTestSupport.h"

namespace {

// What every record holds before a reply, so that fields the reply turns off show.
PortEdidConfig Before() {
    return FilledConfig(1);
}

// A reply and the record it must produce. Port is the index of that record, the reply's type less
// 5, and expected is a function so that each case can build its record in steps.
struct ReadCase {
    const char* name;
    const char* text;
    int port;
    PortEdidConfig (*expected)();
};

const ReadCase kReadCases[] = {
    {"OnePcmSlot", "S05023F6F103001020907L", 0, DefaultWithPcmRecord},
    {"WithBlanks", "S 05 02 3F 6F 10 30 01 02 09 07 L", 0, DefaultWithPcmRecord},
    {"EvenBits", "S06A55555501055022A55L", 1, EvenBitsRecord},
    {"BitPairs", "S07C33333303033023333L", 2, BitPairsRecord},
    {"LowNibbles", "S080F0F0F08000F020F0FL", 3, LowNibbleRecord},
    {"NoPayloadZeroesTheRecord", "S06L", 1, [] { return PortEdidConfig{}; }},
    {"TwoDescriptorsEmptyTheOtherSlots", "S07 02 3F 6F 10 30 01 04 0907 1504L", 2,
     [] {
         // Length 4 means two descriptors. 1504 splits into 0x15, format 2 and channel index 5 (2
         // * 8 + 5), and 0x04, the 48k flag.
         PortEdidConfig config = DefaultWithPcmRecord();
         SetSlot(config, 2, 2, 5, kRate48);
         return config;
     }},
    {"DescriptorsFillFromSlot1", "S05023F6F103001021504L", 0,
     [] {
         // A descriptor carries no slot number, so a lone 1504 lands in slot 1.
         PortEdidConfig config = DefaultPcSetRecord();
         SetSlot(config, 1, 2, 5, kRate48);
         return config;
     }},
    {"OddLengthDecodesEverySlot", "S08 00 00 00 00 00 00 03 0907 1504L", 3,
     [] {
         // Length 3 would cover one and a half descriptors, yet 1504 is read as well; the slots
         // after it read zeros.
         PortEdidConfig config{};
         SetSlot(config, 1, 1, 1, kRate32 | kRate44 | kRate48);
         SetSlot(config, 2, 2, 5, kRate48);
         return config;
     }},
    {"LengthAbove16DecodesEightSlots",
     "S05 00 00 00 00 00 00 20 0801 1002 1804 2008 2810 3020 3840 4001 4802L", 0,
     [] {
         // Length 0x20 would mean sixteen descriptors. Decoding ends with slot 8, so the ninth,
         // 4802, has no effect.
         PortEdidConfig config{};
         const int rates[] = {kRate32, kRate44,  kRate48,  kRate88,
                              kRate96, kRate176, kRate192, kRate32};
         for (int slot = 1; slot <= kAudioSlots; ++slot) {
             SetSlot(config, slot, slot, 0, rates[slot - 1]);
         }
         return config;
     }},
    {"OddLengthReadsWhatAnAbandonedFrameLeft",
     "S05 00 00 00 00 00 00 00 0907 1504 2001 FFFF S05 00 00 00 00 00 00 03L", 0,
     [] {
         // The second "S" restarts the frame but leaves the buffer as it was, since clearing
         // follows a completed frame. The odd length then decodes all slots, including the four
         // descriptors of the first attempt. In FFFF the top bit of each byte is dropped, leaving
         // format 15, channel index 7 and rates 0x7F.
         PortEdidConfig config{};
         SetSlot(config, 1, 1, 1, kRate32 | kRate44 | kRate48);
         SetSlot(config, 2, 2, 5, kRate48);
         SetSlot(config, 3, 4, 0, kRate32);
         SetSlot(config, 4, 15, 7, 0x7F);
         return config;
     }},
    {"ShortReplyTurnsMissingBytesOff", "S0512L", 0,
     [] {
         // 0x12 holds the mode in its low four bits and nCopyTv in its high four.
         PortEdidConfig config{};
         config.nEdidMode = 2;
         config.nCopyTv = 1;
         return config;
     }},
    {"MissingLengthDecodesNoSlot", "S05 02 3F 6F 10 30 01L", 0, DefaultPcSetRecord},
    {"UnusedBitsIgnoredAndWideValuesKept", "S05 FF FF FF FF FF FF 02 FF FFL", 0,
     [] {
         PortEdidConfig config{};
         for (int index = 2; index < kEdidFieldCount; ++index) {
             EdidField(config, index) = 1;
         }
         config.nEdidMode = 15;
         config.nCopyTv = 15;
         // The loop above also set the audio fields to 1, so the slots must be emptied before slot
         // 1 gets its values; length 02 covers that one descriptor.
         for (int slot = 1; slot <= kAudioSlots; ++slot) {
             SetSlot(config, slot, 0, 0, 0);
         }
         SetSlot(config, 1, 15, 7, 0x7F);
         return config;
     }},
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class EdidReaderCases : public ProtocolParamTest<ReadCase> {};

TEST_P(EdidReaderCases, FillsTheRecordOfTheInputTheReplyNames) {
    const ReadCase& c = GetParam();
    std::fill(std::begin(g_PortCfg), std::end(g_PortCfg), Before());

    DispatchReplies(c.text);

    for (int port = 0; port < 4; ++port) {
        EXPECT_EQ(g_PortCfg[port], port == c.port ? c.expected() : Before()) << "record " << port;
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, EdidReaderCases, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

using DecodePortEdidTest = ProtocolTest;

TEST_F(DecodePortEdidTest, TypeOutside5To7GoesToInput4) {
    // Type 12 is written into the buffer directly, as the first entry; the length entry stays
    // zero, so no slot is decoded.
    g_RxBuf[0] = 12;
    g_RxBuf[1] = 0x02;
    DecodePortEdid();
    EXPECT_EQ(g_PortCfg[3].nEdidMode, 2);
    for (int port = 0; port < 3; ++port) {
        EXPECT_EQ(g_PortCfg[port], PortEdidConfig{}) << "record " << port;
    }
}

TEST(DecodeEdidReplyTest, ReadsNoEntryPast23) {
    // An odd length decodes all eight slots from entries 8..23; entry 24 and on are never read.
    std::int32_t reply[kRxBufSize] = {5, 0, 0, 0, 0, 0, 0, 3};
    // If one of these entries were read as a format byte, 0x7F would give format 15 and the
    // comparison would fail.
    for (int entry = 24; entry < kRxBufSize; ++entry) {
        reply[entry] = 0x7F;
    }
    // Starting from a filled record proves that the zeros are written, not left over.
    PortEdidConfig config = FilledConfig(1);
    DecodeEdidReply(reply, config);
    EXPECT_EQ(config, PortEdidConfig{});
}

}  // namespace
