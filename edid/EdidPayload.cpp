#include "edid/EdidPayload.h"

#include <array>
#include <cassert>

#include "protocol/ReplyDecoder.h"

namespace {

// Payload positions: settings byte n is reply entry n; descriptors follow the length byte.
constexpr int kModeByte = 1;
constexpr int kLengthByte = 7;
constexpr int kFirstDescriptorEntry = 8;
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

// The flags that make up one payload byte, indexed by bit; unused bits stay 0.
using ByteFlags = std::array<std::int32_t, 8>;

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

// Appends to a zero-filled frame; the frame's size is chosen so that the longest text and
// its NUL fit.
template <std::size_t N>
class FrameWriter {
public:
    explicit FrameWriter(CommandFrame<N>& frame) : m_frame(frame) {}

    void Put(char ch) {
        assert(m_nLength + 1 < N);
        m_frame.text[m_nLength++] = ch;
    }
    void PutByte(std::int32_t value) {
        Put(NibbleToHex(value / 16));
        Put(NibbleToHex(value % 16));
    }
    void PutFlags(const ByteFlags& flags) {
        Put(FlagsToHex(flags[7], flags[6], flags[5], flags[4]));
        Put(FlagsToHex(flags[3], flags[2], flags[1], flags[0]));
    }

private:
    CommandFrame<N>& m_frame;
    std::size_t m_nLength = 0;
};

}  // namespace

char FlagsToHex(std::int32_t f8, std::int32_t f4, std::int32_t f2, std::int32_t f1) {
    return NibbleToHex((f8 != 0 ? 8 : 0) | (f4 != 0 ? 4 : 0) | (f2 != 0 ? 2 : 0) |
                       (f1 != 0 ? 1 : 0));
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

CommandFrame<10> QueryEdidCommand(std::int32_t port) {
    CommandFrame<10> frame;
    FrameWriter writer(frame);
    for (char ch : {'S', 'R', ' ', '0', static_cast<char>('5' + port), ' ', 'L'}) {
        writer.Put(ch);
    }
    return frame;
}

CommandFrame<68> ApplyEdidCommand(const PortEdidConfig& config, std::int32_t port) {
    CommandFrame<68> frame;
    FrameWriter writer(frame);
    for (char ch : {'S', 'W', ' ', '0', static_cast<char>('5' + port), ' '}) {
        writer.Put(ch);
    }
    writer.Put(NibbleToHex(config.nCopyTv));
    writer.Put(NibbleToHex(config.nEdidMode));
    for (int byte = kModeByte + 1; byte < kLengthByte; ++byte) {
        writer.Put(' ');
        writer.PutFlags(SettingsByteFlags(config, byte));
    }
    writer.Put(' ');
    writer.PutByte(AudioDataLength(config));
    // Empty slots are left out; the switch learns only how many descriptors follow.
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        const std::int32_t format = config.nAudioFormat[slot - 1];
        if (format == 0) {
            continue;
        }
        writer.Put(' ');
        // Four bits of format code over three of channel index: wider values would spill into
        // each other, and a large format code would overflow.
        writer.PutByte((format & 0xF) << 3 | (config.nAudioChannels[slot - 1] & 0x7));
        writer.PutFlags(RateByteFlags(config, slot));
    }
    writer.Put('L');
    return frame;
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

void DecodePortEdid() {
    const std::int32_t type = g_RxBuf[0];
    const int port = (type >= 5 && type <= 7) ? type - 5 : 3;
    DecodeEdidReply(g_RxBuf, g_PortCfg[port]);
}
