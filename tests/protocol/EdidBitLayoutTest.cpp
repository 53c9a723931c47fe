// Each field alone, through the writer and through the reader: both must put it on the same
// payload bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "edid/EdidTestRecords.h"
#include "protocol/EdidCommands.h"
#include "protocol/ProtocolTestSupport.h"

namespace {

// One settings field with a value, and the payload byte it must change. The value is what the
// record holds and bits is what the frame carries: field 1 with value 15 gives 0xF0 in byte 1.
struct SettingsBit {
    int field;
    std::int32_t value;
    int byte;  // settings byte 1..6
    int bits;
};

// Fields 0 and 1 are four bits wide and share byte 1, so each is tried with 1 for its position and
// 15 for its width. The others are flags with one bit each.
const SettingsBit kSettingsBits[] = {
    {0, 1, 1, 0x01},  {0, 15, 1, 0x0F},  {1, 1, 1, 0x10},  {1, 15, 1, 0xF0},  {3, 1, 2, 0x01},
    {5, 1, 2, 0x02},  {6, 1, 2, 0x04},   {10, 1, 2, 0x08}, {11, 1, 2, 0x10},  {12, 1, 2, 0x20},
    {13, 1, 2, 0x40}, {17, 1, 3, 0x01},  {18, 1, 3, 0x02}, {4, 1, 3, 0x04},   {7, 1, 3, 0x08},
    {9, 1, 3, 0x10},  {8, 1, 3, 0x20},   {2, 1, 3, 0x40},  {16, 1, 4, 0x08},  {14, 1, 4, 0x10},
    {15, 1, 4, 0x20}, {19, 1, 4, 0x40},  {22, 1, 4, 0x80}, {21, 1, 5, 0x10},  {20, 1, 5, 0x20},
    {98, 1, 6, 0x01}, {97, 1, 6, 0x02},  {95, 1, 6, 0x04}, {100, 1, 6, 0x08}, {99, 1, 6, 0x10},
    {96, 1, 6, 0x20}, {101, 1, 6, 0x40},
};

// A rate flag, found through a function because its field number depends on the slot. The bits
// belong to the second byte of that slot's descriptor.
struct RateBit {
    const char* name;
    int (*field)(int slot);
    int bits;
};

const RateBit kRateBits[] = {
    {"32k", Rate32kField, kRate32},    {"44k", Rate44kField, kRate44},
    {"48k", Rate48kField, kRate48},    {"88k", Rate88kField, kRate88},
    {"96k", Rate96kField, kRate96},    {"176k", Rate176kField, kRate176},
    {"192k", Rate192kField, kRate192},
};

struct LayoutCase {
    std::string name;
    PortEdidConfig record;
    std::vector<int> payload;  // settings bytes 1..7, then two bytes per descriptor
};

std::vector<LayoutCase> LayoutCases() {
    std::vector<LayoutCase> cases;
    for (const SettingsBit& bit : kSettingsBits) {
        // The value is part of the name because fields 0 and 1 occur twice, and test names in a
        // suite must differ.
        LayoutCase c{"Field" + std::to_string(bit.field) + "Value" + std::to_string(bit.value),
                     {},
                     std::vector<int>(7, 0)};
        EdidField(c.record, bit.field) = bit.value;
        c.payload[bit.byte - 1] = bit.bits;
        cases.push_back(c);
    }
    // Every slot in use keeps descriptor n in slot n, so each rate bit shows its slot.
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        for (const RateBit& rate : kRateBits) {
            // The seventh byte is the length of the audio data, two bytes for each slot.
            LayoutCase c{"Slot" + std::to_string(slot) + "Rate" + rate.name,
                         {},
                         {0, 0, 0, 0, 0, 0, 2 * kAudioSlots}};
            for (int s = 1; s <= kAudioSlots; ++s) {
                // Format 1 marks the slot as used; without it the writer would skip the slot and
                // later descriptors would move up. The format sits above three channel bits, so 1
                // with channel index 0 becomes 0x08.
                c.record.nAudioFormat[s - 1] = 1;
                c.payload.push_back(0x08);
                c.payload.push_back(s == slot ? rate.bits : 0);
            }
            EdidField(c.record, rate.field(slot)) = 1;
            cases.push_back(c);
        }
    }
    return cases;
}

std::string Hex(int byte) {
    // Two digits and the terminator, enough for a byte of 0 to 255.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class EdidBitLayout : public ProtocolParamTest<LayoutCase> {};

TEST_P(EdidBitLayout, WriterSendsTheBit) {
    const LayoutCase& c = GetParam();
    std::string expected = "SW 05";
    for (std::size_t i = 0; i < c.payload.size(); ++i) {
        // Settings bytes each get a blank, descriptors one blank per pair. Index 7 starts the
        // first descriptor, so odd indexes begin a pair: slot 1 with 32k ends its settings with
        // "10" and goes on " 0801 0800".
        expected += (i < 7 || i % 2 == 1 ? " " : "") + Hex(c.payload[i]);
    }
    expected += "L";
    EXPECT_EQ(ApplyEdidCommand(c.record, 0).c_str(), expected);
}

TEST_P(EdidBitLayout, ReaderTakesTheBit) {
    const LayoutCase& c = GetParam();
    // The same bytes without blanks. Type 05 selects record 0, which the fixture has zeroed.
    std::string reply = "S05";
    for (int byte : c.payload) {
        reply += Hex(byte);
    }
    reply += "L";
    DispatchReplies(reply);
    // Comparing the whole record also catches a bit that reaches a second field.
    EXPECT_EQ(g_PortCfg[0], c.record);
}

INSTANTIATE_TEST_SUITE_P(Fields, EdidBitLayout, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
