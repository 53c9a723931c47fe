// Displays' EDIDs for the tests, built from what they mean: a base block and, when asked for, one
// CTA-861 extension, each with its checksum. Faults are made by editing the bytes afterwards.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace edidtest {

using Bytes = std::vector<std::uint8_t>;

// A detailed timing; the vertical values are one field's when interlaced.
struct Dtd {
    // Written to the descriptor in units of 10 kHz, so 148500 is stored as 14850; it must stay
    // below 655360 to fit the two bytes.
    int clockKhz;
    // Front porch and sync lie inside the blanking, so a line is hActive + hBlank pixels long.
    // Active and blanking have 12 bits in the descriptor, hFront and hSync 10, vFront and vSync 6.
    int hActive, hBlank, hFront, hSync;
    int vActive, vBlank, vFront, vSync;
    bool interlaced = false;
};

// The totals are 1920 + 280 = 2200 pixels and 1080 + 45 = 1125 lines, and 148500000 / (2200 *
// 1125) = 60 Hz.
inline constexpr Dtd k1080p60{148500, 1920, 280, 88, 44, 1080, 45, 4, 5};
inline constexpr Dtd k1080p50{148500, 1920, 720, 528, 44, 1080, 45, 4, 5};
// Counted per field: 540 + 22 lines, to which interlacing adds half a line, so 74250000 / (2200 *
// 562.5) = 60 fields a second.
inline constexpr Dtd k1080i60{74250, 1920, 280, 88, 44, 540, 22, 2, 5, true};
inline constexpr Dtd k720p60{74250, 1280, 370, 110, 40, 720, 30, 5, 5};
inline constexpr Dtd k2160p60{594000, 3840, 560, 176, 88, 2160, 90, 8, 10};
inline constexpr Dtd k2560x1440p60Rb{241500, 2560, 160, 48, 32, 1440, 41, 3, 5};

// Established timings I and II, byte 0x23 then 0x24.
inline constexpr std::uint16_t kEst640x480p60 = 0x2000, kEst800x600p60 = 0x0100,
                               kEst1024x768p60 = 0x0008, kEst1280x1024p75 = 0x0001,
                               kEst720x400p70 = 0x8000;

// Standard timings: the two bytes.
inline constexpr std::uint16_t kStd1280x1024p60 = 0x8180, kStd1440x900p60 = 0x9500,
                               kStd1680x1050p60 = 0xB300, kStd1920x1080p60 = 0xD1C0,
                               kStd1600x1200p60 = 0xA940;

// A short audio descriptor: format code, channels, rate bits, third byte.
using SadBytes = std::array<std::uint8_t, 3>;
// The channel count is stored less one below the format code: format 1 with 2 channels gives 0x09.
inline SadBytes Sad(int format, int channels, int rates, int third) {
    return {static_cast<std::uint8_t>(format << 3 | (channels - 1)),
            static_cast<std::uint8_t>(rates), static_cast<std::uint8_t>(third)};
}

// Calls chain, and their order fixes the layout: standard timings, descriptors and data blocks
// each fill their area in call order. Nothing checks for room, so callers keep to eight standard
// timings and four descriptors, and in the extension to 4 + data blocks + 18 per detailed timing
// <= 127 bytes.
class EdidBuilder {
public:
    EdidBuilder() : m_base(128, 0) {
        const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        std::copy(std::begin(header), std::end(header), m_base.begin());
        // "TST", product 0x1234, week 1 of 2020, EDID 1.3, digital, 52 x 29 cm, gamma 2.2,
        // RGB, preferred timing first.
        const std::uint8_t id[] = {0x52, 0x74, 0x34, 0x12, 0,  0,  0,   0,   1,
                                   30,   1,    3,    0x80, 52, 29, 120, 0x0A};
        std::copy(std::begin(id), std::end(id), m_base.begin() + 8);
        // The byte pair 01 01 marks a standard timing slot as unused; all eight start that way and
        // Standard overwrites them from the front.
        std::fill(m_base.begin() + 0x26, m_base.begin() + 0x36, 0x01);
    }

    // Bits add up over several calls. 0x2108 puts 0x21 in byte 0x23 and 0x08 in byte 0x24.
    EdidBuilder& Established(std::uint16_t bits) {
        m_base[0x23] |= bits >> 8;
        m_base[0x24] |= bits & 0xFF;
        return *this;
    }
    EdidBuilder& Standard(std::uint16_t code) {
        // High byte first: 0xD1C0 as the first code puts 0xD1 at 0x26 and 0xC0 at 0x27.
        m_base[0x26 + 2 * m_standard] = code >> 8;
        m_base[0x27 + 2 * m_standard] = code & 0xFF;
        ++m_standard;
        return *this;
    }
    // Takes the next of the four slots it shares with Name, Serial and EstablishedIII. The
    // identity bytes promise the preferred timing first, so call this before those.
    EdidBuilder& Detailed(const Dtd& t) {
        PutDtd(m_base, Descriptor(), t);
        return *this;
    }
    EdidBuilder& Name(const std::string& text) { return Text(0xFC, text); }
    EdidBuilder& Serial(const std::string& text) { return Text(0xFF, text); }
    // Established Timings III: the descriptor's six bytes of bits.
    EdidBuilder& EstablishedIII(std::initializer_list<std::uint8_t> bits) {
        const std::size_t at = Descriptor();
        // The bytes before the tag stay zero: a zero clock is what tells a reader that this is not
        // a detailed timing.
        m_base[at + 3] = 0xF7;
        m_base[at + 5] = 0x0A;
        std::copy(bits.begin(), bits.end(), m_base.begin() + static_cast<long>(at) + 6);
        return *this;
    }

    // The CTA-861 extension, revision 3, with these header flags (basic audio 0x40, YCbCr
    // 4:4:4 0x20, 4:2:2 0x10).
    EdidBuilder& Cta(std::uint8_t flags) {
        // Without this call Build returns the base block alone, whatever data blocks or extension
        // timings were added.
        m_cta = true;
        m_ctaFlags = flags;
        return *this;
    }
    EdidBuilder& DataBlock(int tag, std::initializer_list<std::uint8_t> payload) {
        // The tag takes the top three bits and the length the low five, so a payload has at most
        // 31 bytes. Three video codes give the header 0x43.
        m_dataBlocks.push_back(static_cast<std::uint8_t>(tag << 5 | payload.size()));
        m_dataBlocks.insert(m_dataBlocks.end(), payload.begin(), payload.end());
        return *this;
    }
    EdidBuilder& Video(std::initializer_list<std::uint8_t> svds) { return DataBlock(2, svds); }
    EdidBuilder& Audio(std::initializer_list<SadBytes> sads) {
        // The length counts bytes, three per descriptor: two descriptors give 0x26, and ten are
        // the most that fit.
        m_dataBlocks.push_back(static_cast<std::uint8_t>(1 << 5 | 3 * sads.size()));
        for (const SadBytes& sad : sads)
            m_dataBlocks.insert(m_dataBlocks.end(), sad.begin(), sad.end());
        return *this;
    }
    EdidBuilder& Speakers(std::uint8_t first, std::uint8_t second = 0, std::uint8_t third = 0) {
        return DataBlock(4, {first, second, third});
    }
    // The HDMI vendor block: deep colour flags (byte 6), 3D_present, HDMI VICs.
    EdidBuilder& Hdmi(std::uint8_t deepFlags = 0, bool threeD = false,
                      std::initializer_list<std::uint8_t> hdmiVics = {}) {
        Bytes payload = {0x03, 0x0C, 0x00, 0x10, 0x00, deepFlags, 68};
        if (threeD || hdmiVics.size() != 0) {
            // This flag announces the two bytes that follow. The second holds the number of HDMI
            // VICs in its top three bits, so at most seven; two give 0x40.
            payload.push_back(0x20);
            payload.push_back(threeD ? 0x80 : 0x00);
            payload.push_back(static_cast<std::uint8_t>(hdmiVics.size() << 5));
            payload.insert(payload.end(), hdmiVics.begin(), hdmiVics.end());
        }
        m_dataBlocks.push_back(static_cast<std::uint8_t>(3 << 5 | payload.size()));
        m_dataBlocks.insert(m_dataBlocks.end(), payload.begin(), payload.end());
        return *this;
    }
    EdidBuilder& Extended(int extTag, std::initializer_list<std::uint8_t> rest = {}) {
        // The extended tag is itself a payload byte, hence 1 + the rest: an empty rest gives 0xE1,
        // and the rest may have 30 bytes.
        m_dataBlocks.push_back(static_cast<std::uint8_t>(7 << 5 | (1 + rest.size())));
        m_dataBlocks.push_back(static_cast<std::uint8_t>(extTag));
        m_dataBlocks.insert(m_dataBlocks.end(), rest.begin(), rest.end());
        return *this;
    }
    EdidBuilder& CtaDetailed(const Dtd& t) {
        // Kept until Build, since the timings start after the last data block and more blocks may
        // still be added.
        m_ctaDtds.push_back(t);
        return *this;
    }

    Bytes Build() const {
        // Works on a copy, so the builder can be extended and built again.
        Bytes base = m_base;
        // The extension count is covered by the checksum, so it must be set first.
        base[126] = m_cta ? 1 : 0;
        Checksum(base);
        if (!m_cta)
            return base;
        Bytes ext(128, 0);
        ext[0] = 0x02;
        ext[1] = 0x03;
        // Offset of the first detailed timing, counted from the start of the block; it is 4 when
        // there are no data blocks.
        ext[2] = static_cast<std::uint8_t>(4 + m_dataBlocks.size());
        // The low four bits count the native detailed timings, so each one added is declared
        // native.
        ext[3] = static_cast<std::uint8_t>(m_ctaFlags | m_ctaDtds.size());
        std::copy(m_dataBlocks.begin(), m_dataBlocks.end(), ext.begin() + 4);
        std::size_t at = ext[2];
        for (const Dtd& t : m_ctaDtds) {
            PutDtd(ext, at, t);
            at += 18;
        }
        Checksum(ext);
        base.insert(base.end(), ext.begin(), ext.end());
        return base;
    }

private:
    // Hands out the offsets 0x36, 0x48, 0x5A and 0x6C in turn.
    std::size_t Descriptor() { return 0x36 + 18 * m_descriptors++; }

    EdidBuilder& Text(std::uint8_t tag, const std::string& text) {
        const std::size_t at = Descriptor();
        m_base[at + 3] = tag;
        // The text field has 13 bytes. Shorter text ends with a newline and is padded with spaces,
        // text of exactly 13 has no newline, and longer text must not be passed.
        std::fill(m_base.begin() + static_cast<long>(at) + 5,
                  m_base.begin() + static_cast<long>(at) + 18, ' ');
        std::copy(text.begin(), text.end(), m_base.begin() + static_cast<long>(at) + 5);
        if (text.size() < 13)
            m_base[at + 5 + text.size()] = '\n';
        return *this;
    }

    static void PutDtd(Bytes& block, std::size_t at, const Dtd& t) {
        const int clock = t.clockKhz / 10;
        // Low bytes are stored alone and the high bits share a byte: 1920 (0x780) and 280 (0x118)
        // give 0x80, 0x18 and then 0x71. In the last byte 0x1E means separate digital sync with
        // both polarities positive.
        const std::uint8_t d[18] = {
            static_cast<std::uint8_t>(clock & 0xFF),
            static_cast<std::uint8_t>(clock >> 8),
            static_cast<std::uint8_t>(t.hActive & 0xFF),
            static_cast<std::uint8_t>(t.hBlank & 0xFF),
            static_cast<std::uint8_t>((t.hActive >> 8) << 4 | (t.hBlank >> 8)),
            static_cast<std::uint8_t>(t.vActive & 0xFF),
            static_cast<std::uint8_t>(t.vBlank & 0xFF),
            static_cast<std::uint8_t>((t.vActive >> 8) << 4 | (t.vBlank >> 8)),
            static_cast<std::uint8_t>(t.hFront & 0xFF),
            static_cast<std::uint8_t>(t.hSync & 0xFF),
            static_cast<std::uint8_t>((t.vFront & 0xF) << 4 | (t.vSync & 0xF)),
            static_cast<std::uint8_t>((t.hFront >> 8) << 6 | (t.hSync >> 8) << 4 |
                                      (t.vFront >> 4) << 2 | (t.vSync >> 4)),
            0x09,
            0x02,
            0x00,
            0,
            0,
            static_cast<std::uint8_t>((t.interlaced ? 0x80 : 0) | 0x1E),
        };
        std::copy(std::begin(d), std::end(d), block.begin() + static_cast<long>(at));
    }

    static void Checksum(Bytes& block) {
        unsigned sum = 0;
        for (std::size_t i = 0; i < 127; ++i)
            sum += block[i];
        // Makes all 128 bytes sum to 0 modulo 256: a sum of 0x1234 gives 0xCC, as 0x34 + 0xCC =
        // 0x100.
        block[127] = static_cast<std::uint8_t>(-sum & 0xFF);
    }

    Bytes m_base;
    int m_standard = 0;
    int m_descriptors = 0;
    bool m_cta = false;
    std::uint8_t m_ctaFlags = 0;
    // Whole blocks, header bytes included, back to back as they go into the extension from byte 4.
    Bytes m_dataBlocks;
    std::vector<Dtd> m_ctaDtds;
};

}  // namespace edidtest
