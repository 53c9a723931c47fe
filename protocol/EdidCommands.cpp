#include "protocol/EdidCommands.h"

#include <cassert>
#include <cstddef>

#include "edid/EdidPayload.h"
#include "protocol/ReplyDecoder.h"

namespace {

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
    for (int byte = kFirstFlagsByte; byte <= kLastFlagsByte; ++byte) {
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

void DecodePortEdid() {
    const std::int32_t type = g_RxBuf[0];
    const int port = (type >= 5 && type <= 7) ? type - 5 : 3;
    DecodeEdidReply(g_RxBuf, g_PortCfg[port]);
}
