#include "edid/EdidPayload.h"

namespace {

constexpr int kFirstDescriptorEntry = kLengthByte + 1;
constexpr int kAudioFieldCount = 9 * kAudioSlots;

// A flag of settings bytes 2..6 and the bit that carries it. Reader and writer both go by
// this table, so the two directions cannot disagree.
struct SettingsFlag {
    std::int32_t PortEdidConfig::*field;
    int byte;
    int bit;
};

constexpr SettingsFlag kSettingsFlags[] = {
    {&PortEdidConfig::bVesa640x480, 2, 0},
    {&PortEdidConfig::bVesa800x600, 2, 1},
    {&PortEdidConfig::bVesa1024x768, 2, 2},
    {&PortEdidConfig::bVesa1280x1024, 2, 3},
    {&PortEdidConfig::bVesa1440x900, 2, 4},
    {&PortEdidConfig::bVesa1680x1050, 2, 5},
    {&PortEdidConfig::bVesa1920x1200, 2, 6},

    {&PortEdidConfig::b480i576i, 3, 0},
    {&PortEdidConfig::b480p576p, 3, 1},
    {&PortEdidConfig::b720p, 3, 2},
    {&PortEdidConfig::b1080i, 3, 3},
    {&PortEdidConfig::b1080p24, 3, 4},
    {&PortEdidConfig::b1080p, 3, 5},
    {&PortEdidConfig::b4K2K, 3, 6},

    // Deep colour stands where the HDMI vendor-specific block has DC_30/36/48bit.
    {&PortEdidConfig::b3D, 4, 3},
    {&PortEdidConfig::bDeep30, 4, 4},
    {&PortEdidConfig::bDeep36, 4, 5},
    {&PortEdidConfig::bDeep48, 4, 6},
    {&PortEdidConfig::bDvi, 4, 7},

    // As byte 3 of the CEA-861 extension header.
    {&PortEdidConfig::bYcbcr422, 5, 4},
    {&PortEdidConfig::bYcbcr444, 5, 5},

    // The CEA-861 speaker allocation payload.
    {&PortEdidConfig::bSpkFlFr, 6, 0},
    {&PortEdidConfig::bSpkLfe, 6, 1},
    {&PortEdidConfig::bSpkFC, 6, 2},
    {&PortEdidConfig::bSpkRlRr, 6, 3},
    {&PortEdidConfig::bSpkRc, 6, 4},
    {&PortEdidConfig::bSpkFlcFrc, 6, 5},
    {&PortEdidConfig::bSpkRlcRrc, 6, 6},
};

// A sample-rate flag of an audio slot and its bit in the second byte of a CEA-861 short
// audio descriptor.
struct RateFlag {
    int (*field)(int slot);
    int bit;
};

constexpr RateFlag kRateFlags[] = {
    {Rate32kField, 0}, {Rate44kField, 1},  {Rate48kField, 2},  {Rate88kField, 3},
    {Rate96kField, 4}, {Rate176kField, 5}, {Rate192kField, 6},
};

}  // namespace

ByteFlags SettingsByteFlags(const PortEdidConfig& config, int byte) {
    ByteFlags flags{};
    for (const SettingsFlag& flag : kSettingsFlags) {
        if (flag.byte == byte) {
            flags[flag.bit] = config.*flag.field;
        }
    }
    return flags;
}

ByteFlags RateByteFlags(const PortEdidConfig& config, int slot) {
    ByteFlags flags{};
    for (const RateFlag& rate : kRateFlags) {
        flags[rate.bit] = EdidField(config, rate.field(slot));
    }
    return flags;
}

std::int32_t AudioDataLength(const PortEdidConfig& config) {
    std::int32_t length = 0;
    for (std::int32_t format : config.nAudioFormat) {
        if (format != 0) {
            length += 2;
        }
    }
    return length;
}

void DecodeEdidReply(const std::int32_t* reply, PortEdidConfig& config) {
    config.nEdidMode = reply[kModeByte] & 0xF;
    config.nCopyTv = (reply[kModeByte] >> 4) & 0xF;
    for (const SettingsFlag& flag : kSettingsFlags) {
        config.*flag.field = (reply[flag.byte] >> flag.bit) & 1;
    }

    // Every slot the reply does not fill ends up empty.
    for (int field = AudioFormatField(1); field < AudioFormatField(1) + kAudioFieldCount; ++field) {
        EdidField(config, field) = 0;
    }
    std::int32_t remaining = reply[kLengthByte];
    std::uint8_t position = kFirstDescriptorEntry;
    // Only a decoded slot changes the length, so an odd length or one above 16 never reaches 0
    // and every slot is decoded; the position then stops at entry 24.
    for (int slot = 1; slot <= kAudioSlots && remaining != 0; ++slot) {
        const std::int32_t first = reply[position++];
        config.nAudioFormat[slot - 1] = (first >> 3) & 0xF;
        config.nAudioChannels[slot - 1] = first & 0x7;
        const std::int32_t second = reply[position++];
        for (const RateFlag& rate : kRateFlags) {
            EdidField(config, rate.field(slot)) = (second >> rate.bit) & 1;
        }
        remaining -= 2;
    }
}
