// A record written by the apply command and read back from a reply with the same bytes
// comes back whole, except that used audio slots close up and empty slots lose their
// channel index and rate flags.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "protocol/EdidCommands.h"
#include "protocol/ProtocolTestSupport.h"

namespace {

PortEdidConfig RandomRecord(std::mt19937& rng) {
    std::uniform_int_distribution<std::int32_t> flag(0, 1);
    std::uniform_int_distribution<std::int32_t> nibble(0, 15);
    std::uniform_int_distribution<std::int32_t> usedFormat(1, 15);
    std::uniform_int_distribution<std::int32_t> channels(0, 7);
    std::bernoulli_distribution slotEmpty(0.3);

    PortEdidConfig config{};
    for (int index = 2; index < kEdidFieldCount; ++index) {
        EdidField(config, index) = flag(rng);
    }
    config.nEdidMode = nibble(rng);
    config.nCopyTv = nibble(rng);
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        config.nAudioFormat[slot - 1] = slotEmpty(rng) ? 0 : usedFormat(rng);
        config.nAudioChannels[slot - 1] = channels(rng);
    }
    return config;
}

// The field of each of a slot's nine values.
int (*const kSlotFields[])(int slot) = {
    AudioFormatField, AudioChannelsField, Rate176kField, Rate192kField, Rate32kField,
    Rate44kField,     Rate48kField,       Rate88kField,  Rate96kField,
};

// The record as the reader gives it back: used slots moved up in order, the rest zero.
PortEdidConfig ExpectedReadBack(const PortEdidConfig& written) {
    PortEdidConfig expected = written;
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        for (auto field : kSlotFields) {
            EdidField(expected, field(slot)) = 0;
        }
    }
    int target = 1;
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        if (written.nAudioFormat[slot - 1] != 0) {
            for (auto field : kSlotFields) {
                EdidField(expected, field(target)) = EdidField(written, field(slot));
            }
            ++target;
        }
    }
    return expected;
}

using EdidRoundTripTest = ProtocolTest;

TEST_F(EdidRoundTripTest, ReplyWithTheAppliedBytesGivesBackTheRecord) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::int32_t> anyPort(0, 3);
    for (int round = 0; round < 2000; ++round) {
        const PortEdidConfig written = RandomRecord(rng);
        const std::int32_t port = anyPort(rng);
        const std::string command = ApplyEdidCommand(written, port).c_str();
        // "SW 0n ...L" -> "S 0n ...L": the type 5 + port, then the payload bytes.
        ASSERT_EQ(command.substr(0, 5), "SW 0" + std::string(1, char('5' + port)));
        const std::string reply = "S" + command.substr(2);

        std::fill(std::begin(g_PortCfg), std::end(g_PortCfg), PortEdidConfig{});
        DispatchReplies(reply);

        ASSERT_EQ(g_PortCfg[port], ExpectedReadBack(written)) << command;
    }
}

}  // namespace
