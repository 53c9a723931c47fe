// The encoded blocks hold together for any record, including values only a reply can store:
// checksums, descriptor places, data blocks that end where the detailed timings would begin,
// descriptors that carry the record's slots. Only "PC Set EDID Mode" has a composed set.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "edid/CtaEdid.h"
#include "edid/EdidTestRecords.h"

namespace {

using Block = std::span<const std::uint8_t, kEdidBlockSize>;

int BlockSum(Block block) {
    return std::accumulate(block.begin(), block.end(), 0) % 256;
}

struct DataBlock {
    int tag;
    std::vector<std::uint8_t> payload;
};

// The data block collection between byte 4 and the detailed timing offset; adds a failure
// when a block runs past the offset or does not end on it.
std::vector<DataBlock> DataBlocks(Block extension) {
    const std::size_t end = extension[2];
    std::vector<DataBlock> blocks;
    std::size_t at = 4;
    while (at < end) {
        const std::size_t length = extension[at] & 0x1F;
        if (at + 1 + length > end) {
            ADD_FAILURE() << "data block at " << at << " of length " << length
                          << " runs past the detailed timing offset " << end;
            break;
        }
        blocks.push_back({extension[at] >> 5,
                          {extension.begin() + at + 1, extension.begin() + at + 1 + length}});
        at += 1 + length;
    }
    EXPECT_EQ(at, end);
    return blocks;
}

// Flags take any value, "on" being anything but 0; slots take format codes and channel
// indexes beyond the lists (a reply stores up to 15 and 7; the record holds any integer).
struct RandomSlot {
    std::int32_t format;
    std::int32_t channels;
    int rates;
};

struct RandomRecord {
    PortEdidConfig config{};
    std::array<RandomSlot, kAudioSlots> slots{};
};

RandomRecord MakeRandomRecord(std::mt19937& rng) {
    constexpr std::int32_t kFlagValues[] = {0, 0, 0, 1, 1, 1, -1, 2, 0x7FFFFFFF};
    constexpr std::int32_t kFormats[] = {0, 0,  1,  1,  2,  3,  4,  5,  6,  7, 8,
                                         9, 10, 11, 12, 13, 14, 15, -1, 16, 99};
    constexpr std::int32_t kChannels[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, -1};
    auto pick = [&rng](const auto& values) {
        return values[std::uniform_int_distribution<std::size_t>(0, std::size(values) - 1)(rng)];
    };
    RandomRecord record;
    for (int index = 2; index < kEdidFieldCount; ++index) {
        EdidField(record.config, index) = pick(kFlagValues);
    }
    record.config.nEdidMode = kEdidModePc;
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        RandomSlot& s = record.slots[slot - 1];
        s = {pick(kFormats), pick(kChannels), std::uniform_int_distribution<int>(0, 0x7F)(rng)};
        SetSlot(record.config, slot, s.format, s.channels, s.rates);
    }
    return record;
}

// Byte 1 of the Speaker Allocation Data Block payload (CTA-861-H 7.5.3).
std::uint8_t ExpectedSpeakers(const PortEdidConfig& c) {
    return (c.bSpkFlFr != 0 ? 0x01 : 0) | (c.bSpkLfe != 0 ? 0x02 : 0) | (c.bSpkFC != 0 ? 0x04 : 0) |
           (c.bSpkRlRr != 0 ? 0x08 : 0) | (c.bSpkRc != 0 ? 0x10 : 0) |
           (c.bSpkFlcFrc != 0 ? 0x20 : 0) | (c.bSpkRlcRrc != 0 ? 0x40 : 0);
}

TEST(CtaEdidStructureTest, RandomRecordsEncodeToConsistentBlocks) {
    std::mt19937 rng(20240615);
    for (int round = 0; round < 2000; ++round) {
        const RandomRecord record = MakeRandomRecord(rng);
        const PortEdidConfig& c = record.config;
        SCOPED_TRACE("round " + std::to_string(round));
        const std::optional<CtaEdid> edid = EncodeCtaEdid(c);
        ASSERT_TRUE(edid.has_value());
        const Block base = std::span(*edid).first<kEdidBlockSize>();
        const Block extension = std::span(*edid).last<kEdidBlockSize>();

        // Base block: header, version 1.3, one extension, checksum; the preferred detailed
        // timing first, then range limits, product name and a dummy descriptor.
        EXPECT_TRUE(std::equal(base.begin(), base.begin() + 8,
                               std::begin({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00})));
        EXPECT_EQ(base[0x12], 1);
        EXPECT_EQ(base[0x13], 3);
        EXPECT_EQ(base[0x7E], 1);
        EXPECT_EQ(BlockSum(base), 0);
        EXPECT_NE(base[0x36] | base[0x37], 0) << "pixel clock of the first descriptor";
        const int tags[] = {0xFD, 0xFC, 0x10};
        for (int i = 0; i < 3; ++i) {
            const std::size_t at = 0x48 + 18 * i;
            EXPECT_EQ(base[at] | base[at + 1] | base[at + 2] | base[at + 4], 0);
            EXPECT_EQ(base[at + 3], tags[i]);
        }

        // Extension: tag, revision 3, checksum, data blocks up to the offset, nothing after.
        EXPECT_EQ(extension[0], 0x02);
        EXPECT_EQ(extension[1], 3);
        EXPECT_EQ(BlockSum(extension), 0);
        ASSERT_GE(extension[2], 4);
        EXPECT_TRUE(std::all_of(extension.begin() + extension[2], extension.end() - 1,
                                [](std::uint8_t b) { return b == 0; }));
        const bool hdmi = c.bDvi == 0;
        EXPECT_EQ((extension[3] & 0x20) != 0, hdmi && c.bYcbcr444 != 0);
        EXPECT_EQ((extension[3] & 0x10) != 0, hdmi && c.bYcbcr422 != 0);

        std::array<int, 8> seen{};
        for (const DataBlock& block : DataBlocks(extension)) {
            ++seen[block.tag];
            switch (block.tag) {
                case 1: {  // audio: the slots with format codes 1..14, in slot order
                    std::vector<std::uint8_t> sads;
                    for (const RandomSlot& s : record.slots) {
                        if (s.format >= 1 && s.format <= 14) {
                            sads.push_back(
                                static_cast<std::uint8_t>(s.format << 3 | (s.channels & 7)));
                            sads.push_back(static_cast<std::uint8_t>(s.rates));
                        }
                    }
                    ASSERT_EQ(block.payload.size() % 3, 0u);
                    std::vector<std::uint8_t> firstTwo;
                    for (std::size_t i = 0; i < block.payload.size(); i += 3) {
                        firstTwo.push_back(block.payload[i]);
                        firstTwo.push_back(block.payload[i + 1]);
                    }
                    EXPECT_EQ(firstTwo, sads);
                    break;
                }
                case 3:  // vendor-specific: HDMI's OUI and the physical address at least
                    ASSERT_GE(block.payload.size(), 5u);
                    EXPECT_EQ(block.payload[0], 0x03);
                    EXPECT_EQ(block.payload[1], 0x0C);
                    EXPECT_EQ(block.payload[2], 0x00);
                    break;
                case 4:
                    EXPECT_EQ(block.payload,
                              (std::vector<std::uint8_t>{ExpectedSpeakers(c), 0, 0}));
                    break;
                case 7:  // extended tag 0: video capability
                    EXPECT_EQ(block.payload.size(), 2u);
                    EXPECT_EQ(block.payload.at(0), 0);
                    break;
                default:
                    EXPECT_EQ(block.tag, 2) << "unexpected data block";
            }
        }
        for (int tag = 1; tag < 8; ++tag) {
            EXPECT_LE(seen[tag], 1) << "data block tag " << tag;
        }
        EXPECT_EQ(seen[7], 1);
        EXPECT_EQ(seen[3], hdmi ? 1 : 0);
        if (!hdmi) {
            EXPECT_EQ(seen[1] + seen[4], 0) << "audio in a DVI sink's extension";
        }
    }
}

TEST(CtaEdidStructureTest, OnlyPcSetEdidModeHasAComposedSet) {
    PortEdidConfig config{};
    LoadDefaultEdid(config);
    for (std::int32_t mode : {0, 1, 3, 4, 15, 16, -1}) {
        config.nEdidMode = mode;
        EXPECT_FALSE(EncodeCtaEdid(config).has_value()) << "mode " << mode;
    }
    config.nEdidMode = 2;
    EXPECT_TRUE(EncodeCtaEdid(config).has_value());
}

TEST(CtaEdidStructureTest, HexDumpHasSixteenBytesALine) {
    CtaEdid edid;
    std::iota(edid.begin(), edid.end(), 0);
    const std::string hex = CtaEdidHex(edid);
    ASSERT_EQ(hex.size(), 256u * 3);
    EXPECT_EQ(hex.substr(0, 48), "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n");
    EXPECT_EQ(hex.substr(15 * 48), "f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff\n");
}

}  // namespace
