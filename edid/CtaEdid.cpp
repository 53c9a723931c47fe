#include "edid/CtaEdid.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

using Flag = std::int32_t PortEdidConfig::*;
using Bytes = std::vector<std::uint8_t>;

// A null flag is always on.
bool IsOn(const PortEdidConfig& config, Flag flag) {
    return flag == nullptr || config.*flag != 0;
}

// ==== Video ==================================================================================

// A timing as a detailed timing descriptor states it; the vertical values are those of one
// field when the timing is interlaced.
struct Timing {
    int pixelClockKhz;
    int hActive, hFront, hSync, hBack;
    int vActive, vFront, vSync, vBack;
    bool interlaced;
    bool hSyncPositive, vSyncPositive;

    int HBlank() const { return hFront + hSync + hBack; }
    int VBlank() const { return vFront + vSync + vBack; }
    double LineRateKhz() const { return static_cast<double>(pixelClockKhz) / (hActive + HBlank()); }
    // An interlaced frame has an odd number of lines: each field has half a line more.
    double FieldRateHz() const {
        return LineRateKhz() * 1000.0 / (vActive + VBlank() + (interlaced ? 0.5 : 0.0));
    }
};

// VESA DMT timings.
constexpr Timing kDmt640x480p60{25175, 640, 16, 96, 48, 480, 10, 2, 33, false, false, false};
constexpr Timing kDmt800x600p60{40000, 800, 40, 128, 88, 600, 1, 4, 23, false, true, true};
constexpr Timing kDmt1024x768p60{65000, 1024, 24, 136, 160, 768, 3, 6, 29, false, false, false};
constexpr Timing kDmt1280x1024p60{108000, 1280, 48, 112, 248, 1024, 1, 3, 38, false, true, true};
constexpr Timing kDmt1280x1024p75{135000, 1280, 16, 144, 248, 1024, 1, 3, 38, false, true, true};
constexpr Timing kDmt1440x900p60{106500, 1440, 80, 152, 232, 900, 3, 6, 25, false, false, true};
constexpr Timing kDmt1680x1050p60{146250, 1680, 104, 176, 280, 1050, 3, 6, 30, false, false, true};
constexpr Timing kDmt1920x1200p60{193250, 1920, 136, 200, 336, 1200, 3, 6, 36, false, false, true};

// CTA-861 video formats (CTA-861-H section 4); their VICs are in the table further down.
constexpr Timing kCta480i60{27000, 1440, 38, 124, 114, 240, 4, 3, 15, true, false, false};
constexpr Timing kCta576i50{27000, 1440, 24, 126, 138, 288, 2, 3, 19, true, false, false};
constexpr Timing kCta480p60{27000, 720, 16, 62, 60, 480, 9, 6, 30, false, false, false};
constexpr Timing kCta576p50{27000, 720, 12, 64, 68, 576, 5, 5, 39, false, false, false};
constexpr Timing kCta720p60{74250, 1280, 110, 40, 220, 720, 5, 5, 20, false, true, true};
constexpr Timing kCta720p50{74250, 1280, 440, 40, 220, 720, 5, 5, 20, false, true, true};
constexpr Timing kCta1080i60{74250, 1920, 88, 44, 148, 540, 2, 5, 15, true, true, true};
constexpr Timing kCta1080i50{74250, 1920, 528, 44, 148, 540, 2, 5, 15, true, true, true};
constexpr Timing kCta1080p60{148500, 1920, 88, 44, 148, 1080, 4, 5, 36, false, true, true};
constexpr Timing kCta1080p50{148500, 1920, 528, 44, 148, 1080, 4, 5, 36, false, true, true};
constexpr Timing kCta1080p24{74250, 1920, 638, 44, 148, 1080, 4, 5, 36, false, true, true};
constexpr Timing kCta2160p30{297000, 3840, 176, 88, 296, 2160, 8, 10, 72, false, true, true};
constexpr Timing kCta2160p25{297000, 3840, 1056, 88, 296, 2160, 8, 10, 72, false, true, true};
constexpr Timing kCta2160p24{297000, 3840, 1276, 88, 296, 2160, 8, 10, 72, false, true, true};

// Where a timing is announced.
enum class Listing {
    Established,  // code: base block address << 8 | bit mask (bytes 0x23..0x24)
    Standard,     // code: the two bytes of a standard timing, first byte high
    Vic,          // code: CTA-861 VIC in the Video Data Block
    HdmiVic,      // code: HDMI_VIC in the HDMI vendor-specific block (HDMI 1.4b 8.3.2)
};

struct Announcement {
    Flag flag;
    Listing listing;
    std::uint16_t code;
    const Timing* timing;
};

// Every format of the record and how it is announced, in the order of the Video Data Block.
// Where a format exists at 60 and 50 Hz both are given, 60 Hz first; 4:3 before 16:9. The 4K
// formats are the HDMI 1.4 ones (3840x2160 at 30, 25 and 24 Hz, within a 340 MHz TMDS clock),
// given both as VICs 95, 94, 93 and as HDMI_VICs 1, 2, 3 for sources that know only the latter.
// The VESA formats go into the base block: established timings where one exists (1280x1024 has
// its 75 Hz one there as well), standard timings (the DMT codes) for the rest. 640x480 at 60 Hz
// is announced whatever "640*480" says: CTA-861 requires every sink to take it (VIC 1), and
// edid-decode fails an EDID without it, so a flag of 0 cannot take it away.
constexpr Announcement kAnnouncements[] = {
    {&PortEdidConfig::b480i576i, Listing::Vic, 6, &kCta480i60},
    {&PortEdidConfig::b480i576i, Listing::Vic, 7, &kCta480i60},
    {&PortEdidConfig::b480i576i, Listing::Vic, 21, &kCta576i50},
    {&PortEdidConfig::b480i576i, Listing::Vic, 22, &kCta576i50},
    {&PortEdidConfig::b480p576p, Listing::Vic, 2, &kCta480p60},
    {&PortEdidConfig::b480p576p, Listing::Vic, 3, &kCta480p60},
    {&PortEdidConfig::b480p576p, Listing::Vic, 17, &kCta576p50},
    {&PortEdidConfig::b480p576p, Listing::Vic, 18, &kCta576p50},
    {&PortEdidConfig::b720p, Listing::Vic, 4, &kCta720p60},
    {&PortEdidConfig::b720p, Listing::Vic, 19, &kCta720p50},
    {&PortEdidConfig::b1080i, Listing::Vic, 5, &kCta1080i60},
    {&PortEdidConfig::b1080i, Listing::Vic, 20, &kCta1080i50},
    {&PortEdidConfig::b1080p, Listing::Vic, 16, &kCta1080p60},
    {&PortEdidConfig::b1080p, Listing::Vic, 31, &kCta1080p50},
    {&PortEdidConfig::b1080p24, Listing::Vic, 32, &kCta1080p24},
    {&PortEdidConfig::b4K2K, Listing::Vic, 95, &kCta2160p30},
    {&PortEdidConfig::b4K2K, Listing::Vic, 94, &kCta2160p25},
    {&PortEdidConfig::b4K2K, Listing::Vic, 93, &kCta2160p24},
    {&PortEdidConfig::b4K2K, Listing::HdmiVic, 1, &kCta2160p30},
    {&PortEdidConfig::b4K2K, Listing::HdmiVic, 2, &kCta2160p25},
    {&PortEdidConfig::b4K2K, Listing::HdmiVic, 3, &kCta2160p24},
    {nullptr, Listing::Established, 0x2320, &kDmt640x480p60},
    {&PortEdidConfig::bVesa800x600, Listing::Established, 0x2301, &kDmt800x600p60},
    {&PortEdidConfig::bVesa1024x768, Listing::Established, 0x2408, &kDmt1024x768p60},
    {&PortEdidConfig::bVesa1280x1024, Listing::Established, 0x2401, &kDmt1280x1024p75},
    {&PortEdidConfig::bVesa1280x1024, Listing::Standard, 0x8180, &kDmt1280x1024p60},
    {&PortEdidConfig::bVesa1440x900, Listing::Standard, 0x9500, &kDmt1440x900p60},
    {&PortEdidConfig::bVesa1680x1050, Listing::Standard, 0xB300, &kDmt1680x1050p60},
    {&PortEdidConfig::bVesa1920x1200, Listing::Standard, 0xD100, &kDmt1920x1200p60},
};

// The preferred timing: 1080p60 when it is on, else the largest progressive format that is on
// (by pixels per frame), at its 60 Hz rate where it has one. The preferred timing is the native
// one, and CTA-861 wants a progressive native timing.
struct PreferredCandidate {
    Flag flag;
    const Timing* timing;
};

constexpr PreferredCandidate kPreferredOrder[] = {
    {&PortEdidConfig::b1080p, &kCta1080p60},
    {&PortEdidConfig::b4K2K, &kCta2160p30},
    {&PortEdidConfig::bVesa1920x1200, &kDmt1920x1200p60},
    {&PortEdidConfig::b1080p24, &kCta1080p24},
    {&PortEdidConfig::bVesa1680x1050, &kDmt1680x1050p60},
    {&PortEdidConfig::bVesa1280x1024, &kDmt1280x1024p60},
    {&PortEdidConfig::bVesa1440x900, &kDmt1440x900p60},
    {&PortEdidConfig::b720p, &kCta720p60},
    {&PortEdidConfig::bVesa1024x768, &kDmt1024x768p60},
    {&PortEdidConfig::bVesa800x600, &kDmt800x600p60},
    {&PortEdidConfig::b480p576p, &kCta480p60},
};

// Last comes 640x480 at 60 Hz, which is always announced (see above): it is preferred when no
// larger progressive format is on.
const Timing& PreferredTiming(const PortEdidConfig& config) {
    for (const PreferredCandidate& candidate : kPreferredOrder) {
        if (IsOn(config, candidate.flag)) {
            return *candidate.timing;
        }
    }
    return kDmt640x480p60;
}

std::vector<const Announcement*> Announced(const PortEdidConfig& config, Listing listing) {
    std::vector<const Announcement*> announced;
    for (const Announcement& announcement : kAnnouncements) {
        if (announcement.listing == listing && IsOn(config, announcement.flag)) {
            announced.push_back(&announcement);
        }
    }
    return announced;
}

// ==== Audio ==================================================================================

// Format codes that a Short Audio Descriptor of ours may carry. Code 15 needs an extension
// type code in the third byte, which the switch does not carry: such a slot (a reply may store
// it) is left out, as is any code outside 1..14.
constexpr std::int32_t kFirstPlainFormat = 1;
constexpr std::int32_t kLastPlainFormat = 14;

// Third byte of a Short Audio Descriptor by format code (CTA-861-H 7.5.2). The switch does not
// carry it, so each format gets the common choice:
//  1 LPCM: 16, 20 and 24 bit samples.
//  2..8: maximum bit rate / 8 kbit/s, the top rate of the format: AC-3 640, MPEG-1 layers 1 and
//        2 448, MP3 320, MPEG-2 multichannel 1066 (rounded up to 1072), AAC 1728 (six channels
//        of 288), DTS 1536, ATRAC 292 (rounded up to 296) kbit/s.
//  9..13 (One Bit Audio, Dolby Digital+, DTS-HD, MAT, DST): format-dependent, 0 claims no
//        option (for MAT: Dolby TrueHD only).
//  14 WMA Pro: profile 1.
constexpr std::uint8_t kSadThirdByte[kLastPlainFormat + 1] = {
    0, 0x07, 640 / 8, 448 / 8, 320 / 8, 1072 / 8, 1728 / 8, 1536 / 8, 296 / 8, 0, 0, 0, 0, 0, 1,
};

// Speaker Allocation Data Block payload byte 1 (CTA-861-H 7.5.3); the record's speaker flags
// stand in the same bits in the switch's settings byte 6.
struct SpeakerBit {
    Flag flag;
    std::uint8_t bit;
};

constexpr SpeakerBit kSpeakerBits[] = {
    {&PortEdidConfig::bSpkFlFr, 0x01},   {&PortEdidConfig::bSpkLfe, 0x02},
    {&PortEdidConfig::bSpkFC, 0x04},     {&PortEdidConfig::bSpkRlRr, 0x08},
    {&PortEdidConfig::bSpkRc, 0x10},     {&PortEdidConfig::bSpkFlcFrc, 0x20},
    {&PortEdidConfig::bSpkRlcRrc, 0x40},
};

// Sample-rate flags by their bit in a Short Audio Descriptor's second byte.
constexpr int (*kRateFields[])(int slot) = {
    Rate32kField, Rate44kField,  Rate48kField,  Rate88kField,
    Rate96kField, Rate176kField, Rate192kField,
};

using Sad = std::array<std::uint8_t, 3>;

std::vector<Sad> EncodedAudioSlots(const PortEdidConfig& config) {
    std::vector<Sad> slots;
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        const std::int32_t format = config.nAudioFormat[slot - 1];
        if (format < kFirstPlainFormat || format > kLastPlainFormat) {
            continue;
        }
        std::uint8_t rates = 0;
        for (std::size_t bit = 0; bit < std::size(kRateFields); ++bit) {
            if (EdidField(config, kRateFields[bit](slot)) != 0) {
                rates |= 1u << bit;
            }
        }
        // Channel count - 1 in three bits, as the switch receives it.
        const auto channels = static_cast<std::uint8_t>(config.nAudioChannels[slot - 1] & 0x7);
        slots.push_back(
            {static_cast<std::uint8_t>(format << 3 | channels), rates, kSadThirdByte[format]});
    }
    return slots;
}

// ==== Byte writing ===========================================================================

// Writes into one 128-byte block; every write checks that it stays inside the block.
class BlockWriter {
public:
    explicit BlockWriter(std::span<std::uint8_t, kEdidBlockSize> block) : m_block(block) {}

    void Put(std::size_t offset, std::span<const std::uint8_t> bytes) {
        if (offset > m_block.size() || bytes.size() > m_block.size() - offset) {
            throw std::length_error("EDID block overflow");
        }
        std::copy(bytes.begin(), bytes.end(), m_block.begin() + offset);
    }
    void Put(std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
        Put(offset, std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
    }
    // The last byte makes the sum of the block 0 modulo 256.
    void SetChecksum() {
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < m_block.size(); ++i) {
            sum += m_block[i];
        }
        m_block.back() = static_cast<std::uint8_t>(-sum & 0xFF);
    }

private:
    std::span<std::uint8_t, kEdidBlockSize> m_block;
};

std::uint8_t Low(int value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

// ==== Base block =============================================================================

constexpr std::size_t kDescriptorSize = 18;
constexpr std::size_t kFirstDescriptor = 0x36;
constexpr char kProductName[] = "KORVEX";

// Manufacturer id "KVX": three letters of five bits each, 'A' = 1 (EDID 1.3 3.4.1).
constexpr std::uint16_t ManufacturerId(const char (&name)[4]) {
    return static_cast<std::uint16_t>((name[0] - '@') << 10 | (name[1] - '@') << 5 |
                                      (name[2] - '@'));
}

// Chromaticity in ten-thousandths: sRGB primaries and D65 white.
struct Chromaticity {
    int x, y;
};
constexpr Chromaticity kRed{6400, 3300}, kGreen{3000, 6000}, kBlue{1500, 600}, kWhite{3127, 3290};

// Ten-bit binary fractions (EDID 1.3 3.7): the low two bits of all eight values in bytes
// 0x19..0x1A, the high eight bits in 0x1B..0x22.
void PutChromaticity(BlockWriter& block) {
    const Chromaticity points[] = {kRed, kGreen, kBlue, kWhite};
    int tenBits[8];
    for (std::size_t i = 0; i < 4; ++i) {
        tenBits[2 * i] = static_cast<int>(std::lround(points[i].x * 1024.0 / 10000.0));
        tenBits[2 * i + 1] = static_cast<int>(std::lround(points[i].y * 1024.0 / 10000.0));
    }
    std::uint8_t bytes[10] = {};
    for (int i = 0; i < 8; ++i) {
        bytes[i / 4] |= (tenBits[i] & 0x3) << (6 - 2 * (i % 4));
        bytes[2 + i] = static_cast<std::uint8_t>(tenBits[i] >> 2);
    }
    block.Put(0x19, bytes);
}

// Detailed timing descriptor (EDID 1.3 3.10.2); the image size is left 0, as in the base block.
void PutDetailedTiming(BlockWriter& block, std::size_t offset, const Timing& t) {
    const int clock = (t.pixelClockKhz + 5) / 10;  // in 10 kHz
    const int hBlank = t.HBlank(), vBlank = t.VBlank();
    block.Put(offset, {
                          Low(clock),
                          Low(clock >> 8),
                          Low(t.hActive),
                          Low(hBlank),
                          Low((t.hActive >> 8) << 4 | (hBlank >> 8)),
                          Low(t.vActive),
                          Low(vBlank),
                          Low((t.vActive >> 8) << 4 | (vBlank >> 8)),
                          Low(t.hFront),
                          Low(t.hSync),
                          Low((t.vFront & 0xF) << 4 | (t.vSync & 0xF)),
                          Low((t.hFront >> 8) << 6 | (t.hSync >> 8) << 4 | (t.vFront >> 4) << 2 |
                              (t.vSync >> 4)),
                          0,
                          0,
                          0,
                          0,
                          0,
                          // Digital separate sync (bits 4..3 = 11) with its polarities.
                          Low((t.interlaced ? 0x80 : 0) | 0x18 | (t.vSyncPositive ? 0x04 : 0) |
                              (t.hSyncPositive ? 0x02 : 0)),
                      });
}

// Display descriptor with a text: up to 13 characters, a shorter one ended by a line feed and
// padded with blanks (EDID 1.3 3.10.3).
void PutTextDescriptor(BlockWriter& block, std::size_t offset, std::uint8_t tag,
                       std::string_view text) {
    if (text.size() > 13) {
        throw std::length_error("EDID descriptor text longer than 13 characters");
    }
    std::uint8_t bytes[kDescriptorSize] = {0, 0, 0, tag, 0};
    std::fill(bytes + 5, bytes + kDescriptorSize, ' ');
    std::copy(text.begin(), text.end(), bytes + 5);
    if (text.size() < 13) {
        bytes[5 + text.size()] = '\n';
    }
    block.Put(offset, bytes);
}

// Display range limits (EDID 1.3 3.10.3.3), drawn around every announced timing and
// widened by 1000/1001 below for the NTSC-rate variants of the CTA formats.
void PutRangeLimits(BlockWriter& block, std::size_t offset,
                    const std::vector<const Timing*>& timings) {
    double minField = 1e9, maxField = 0, minLine = 1e9, maxLine = 0;
    int maxClockKhz = 0;
    for (const Timing* t : timings) {
        minField = std::min(minField, t->FieldRateHz());
        maxField = std::max(maxField, t->FieldRateHz());
        minLine = std::min(minLine, t->LineRateKhz());
        maxLine = std::max(maxLine, t->LineRateKhz());
        maxClockKhz = std::max(maxClockKhz, t->pixelClockKhz);
    }
    constexpr double kNtsc = 1000.0 / 1001.0;
    block.Put(offset, {
                          0,
                          0,
                          0,
                          0xFD,
                          0,
                          Low(static_cast<int>(std::floor(minField * kNtsc))),
                          Low(static_cast<int>(std::ceil(maxField))),
                          Low(static_cast<int>(std::floor(minLine * kNtsc))),
                          Low(static_cast<int>(std::ceil(maxLine))),
                          Low((maxClockKhz + 9999) / 10000),  // in 10 MHz
                          0x00,                               // no secondary GTF curve
                          '\n',
                          ' ',
                          ' ',
                          ' ',
                          ' ',
                          ' ',
                          ' ',
                      });
}

void EncodeBaseBlock(const PortEdidConfig& config, std::span<std::uint8_t, kEdidBlockSize> bytes,
                     const std::vector<const Timing*>& announcedTimings) {
    BlockWriter block(bytes);
    block.Put(0x00, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    const std::uint16_t manufacturer = ManufacturerId("KVX");
    block.Put(0x08, {Low(manufacturer >> 8), Low(manufacturer)});
    // Product code 0x0001, no serial number, week not given, 2024.
    block.Put(0x0A, {0x01, 0x00, 0, 0, 0, 0, 0, 2024 - 1990});
    block.Put(0x12, {1, 3});  // EDID 1.3
    // Digital input; image size unknown (0 x 0 cm); gamma 2.2 (stored as 100 x gamma - 100);
    // RGB colour display, sRGB as default colour space (the chromaticities below), preferred
    // timing in the first detailed timing.
    block.Put(0x14, {0x80, 0, 0, 220 - 100, 0x0E});
    PutChromaticity(block);

    std::uint8_t established[3] = {};
    for (const Announcement* a : Announced(config, Listing::Established)) {
        established[(a->code >> 8) - 0x23] |= Low(a->code);
    }
    block.Put(0x23, established);

    // Eight standard timings; unused ones are 01 01.
    std::uint8_t standard[16];
    std::fill(std::begin(standard), std::end(standard), 0x01);
    std::size_t next = 0;
    for (const Announcement* a : Announced(config, Listing::Standard)) {
        if (next + 2 > std::size(standard)) {
            throw std::length_error("too many standard timings");
        }
        standard[next++] = Low(a->code >> 8);
        standard[next++] = Low(a->code);
    }
    block.Put(0x26, standard);

    PutDetailedTiming(block, kFirstDescriptor, PreferredTiming(config));
    PutRangeLimits(block, kFirstDescriptor + kDescriptorSize, announcedTimings);
    PutTextDescriptor(block, kFirstDescriptor + 2 * kDescriptorSize, 0xFC, kProductName);
    // Dummy descriptor (tag 0x10) in the last place.
    block.Put(kFirstDescriptor + 3 * kDescriptorSize, {0, 0, 0, 0x10, 0});
    block.Put(0x7E, {1});  // one extension
    block.SetChecksum();
}

// ==== CTA-861 extension ======================================================================

// Data block tag codes and the extended tag of the Video Capability Data Block (CTA-861-H
// 7.4).
constexpr std::uint8_t kAudioTag = 1, kVideoTag = 2, kVendorTag = 3, kSpeakerTag = 4,
                       kExtendedTag = 7, kVideoCapabilityExtTag = 0;
constexpr std::size_t kMaxDataBlockPayload = 31;
constexpr std::size_t kFirstDataBlock = 4;

// HDMI Licensing's IEEE OUI 00-0C-03, least significant byte first.
constexpr std::uint8_t kHdmiOui[] = {0x03, 0x0C, 0x00};
// The source's CEC physical address 1.0.0.0: the switch does not take part in CEC, so it
// presents the address of a display's first input.
constexpr std::uint8_t kPhysicalAddress[] = {0x10, 0x00};

// TMDS clock bounds of an HDMI 1.4 sink: 165 MHz every receiver takes, 340 MHz at most.
constexpr int kMinTmdsKhz = 165000, kMaxTmdsKhz = 340000;

// Max_TMDS_Clock in 5 MHz: enough for the fastest announced timing at the deepest colour that
// is on, within the bounds above (4K at deep colour would need more than 340 MHz, so a source
// sends 4K at 24 bits per pixel).
std::uint8_t MaxTmdsClock(const PortEdidConfig& config, const std::vector<const Timing*>& timings) {
    int maxClockKhz = 0;
    for (const Timing* t : timings) {
        maxClockKhz = std::max(maxClockKhz, t->pixelClockKhz);
    }
    // TMDS clock per pixel clock, in eighths: 48, 36, 30 bits per pixel over 24.
    const int eighths = config.bDeep48 != 0   ? 16
                        : config.bDeep36 != 0 ? 12
                        : config.bDeep30 != 0 ? 10
                                              : 8;
    const int tmdsKhz = std::clamp(maxClockKhz * eighths / 8, kMinTmdsKhz, kMaxTmdsKhz);
    return Low((tmdsKhz + 4999) / 5000);
}

// HDMI vendor-specific data block (HDMI 1.4b 8.3.2).
Bytes HdmiVendorBlock(const PortEdidConfig& config, const std::vector<const Timing*>& timings) {
    Bytes block(std::begin(kHdmiOui), std::end(kHdmiOui));
    block.insert(block.end(), std::begin(kPhysicalAddress), std::end(kPhysicalAddress));
    const bool deep = config.bDeep48 != 0 || config.bDeep36 != 0 || config.bDeep30 != 0;
    // Byte 6: DC_48bit, DC_36bit, DC_30bit, DC_Y444 (deep colour in YCbCr 4:4:4 as well).
    block.push_back(Low((config.bDeep48 != 0 ? 0x40 : 0) | (config.bDeep36 != 0 ? 0x20 : 0) |
                        (config.bDeep30 != 0 ? 0x10 : 0) |
                        (deep && config.bYcbcr444 != 0 ? 0x08 : 0)));
    block.push_back(MaxTmdsClock(config, timings));

    const std::vector<const Announcement*> hdmiVics = Announced(config, Listing::HdmiVic);
    const bool hdmiVideo = config.b3D != 0 || !hdmiVics.empty();
    // Byte 8: no latency fields; HDMI_Video_present announces bytes 9 and 10 and the HDMI_VICs.
    block.push_back(hdmiVideo ? 0x20 : 0x00);
    if (hdmiVideo) {
        // 3D_present: the mandatory 3D formats of HDMI 1.4b 8.3.2; no 3D_Multi list, no
        // image size information.
        block.push_back(config.b3D != 0 ? 0x80 : 0x00);
        block.push_back(Low(hdmiVics.size() << 5));  // HDMI_VIC_LEN, HDMI_3D_LEN 0
        for (const Announcement* a : hdmiVics) {
            block.push_back(Low(a->code));
        }
    }
    return block;
}

class ExtensionWriter {
public:
    explicit ExtensionWriter(std::span<std::uint8_t, kEdidBlockSize> bytes) : m_block(bytes) {}

    // Appends a data block: the tag in bits 7..5 and the payload length in bits 4..0
    // (CTA-861-H 7.4).
    void AddDataBlock(std::uint8_t tag, const Bytes& payload) {
        if (payload.size() > kMaxDataBlockPayload) {
            throw std::length_error("CTA data block longer than 31 bytes");
        }
        // The block's last byte is its checksum.
        if (m_nNext + 1 + payload.size() > kEdidBlockSize - 1) {
            throw std::length_error("CTA data blocks overflow the extension");
        }
        m_block.Put(m_nNext, {Low(tag << 5 | static_cast<int>(payload.size()))});
        m_block.Put(m_nNext + 1, payload);
        m_nNext += 1 + payload.size();
    }
    std::size_t End() const { return m_nNext; }
    BlockWriter& Block() { return m_block; }

private:
    BlockWriter m_block;
    std::size_t m_nNext = kFirstDataBlock;
};

// A DVI sink takes neither audio nor YCbCr and has no HDMI vendor block, so in DVI mode the
// extension keeps only the video formats (as VICs) and the video capabilities: a source then
// sends RGB video without audio (HDMI 1.4b 8.3.3).
void EncodeExtension(const PortEdidConfig& config, std::span<std::uint8_t, kEdidBlockSize> bytes,
                     const std::vector<const Timing*>& announcedTimings) {
    const bool hdmi = config.bDvi == 0;
    ExtensionWriter extension(bytes);

    Bytes svds;
    for (const Announcement* a : Announced(config, Listing::Vic)) {
        svds.push_back(Low(a->code));
    }
    if (!svds.empty()) {
        extension.AddDataBlock(kVideoTag, svds);
    }

    bool audio = false;
    if (hdmi) {
        Bytes sads;
        for (const Sad& sad : EncodedAudioSlots(config)) {
            sads.insert(sads.end(), sad.begin(), sad.end());
        }
        if (!sads.empty()) {
            extension.AddDataBlock(kAudioTag, sads);
        }
        std::uint8_t speakers = 0;
        for (const SpeakerBit& speaker : kSpeakerBits) {
            if (IsOn(config, speaker.flag)) {
                speakers |= speaker.bit;
            }
        }
        if (speakers != 0) {
            extension.AddDataBlock(kSpeakerTag, {speakers, 0, 0});
        }
        audio = !sads.empty() || speakers != 0;
        extension.AddDataBlock(kVendorTag, HdmiVendorBlock(config, announcedTimings));
    }

    // Video Capability Data Block (CTA-861-H 7.5.6): RGB quantization range selectable (QS),
    // and the YCbCr one (QY) when YCbCr is announced; IT and CE formats over- or underscanned as
    // the source asks (S_IT = S_CE = 3): the display behind the switch does what the source's
    // AVI InfoFrame says.
    const bool ycbcr = hdmi && (config.bYcbcr444 != 0 || config.bYcbcr422 != 0);
    extension.AddDataBlock(kExtendedTag,
                           {kVideoCapabilityExtTag, Low((ycbcr ? 0x80 : 0) | 0x40 | 0x0C | 0x03)});

    // Header (CTA-861-H 7.3.3): revision 3, then where detailed timings would start (there are
    // none here: the preferred one is in the base block), then
    //  bit 7: IT formats underscanned by default, as a computer monitor shows them;
    //  bit 6: basic audio (two-channel LPCM at 32, 44.1 and 48 kHz). HDMI requires it of every
    //         sink that takes audio, so it goes with any audio information, an LPCM descriptor
    //         or not;
    //  bits 5, 4: YCbCr 4:4:4 and 4:2:2;
    //  bits 3..0: one native detailed timing, the base block's preferred one.
    const std::uint8_t flags =
        Low(0x80 | (audio ? 0x40 : 0) | (hdmi && config.bYcbcr444 != 0 ? 0x20 : 0) |
            (hdmi && config.bYcbcr422 != 0 ? 0x10 : 0) | 1);
    extension.Block().Put(0, {0x02, 0x03, Low(static_cast<int>(extension.End())), flags});
    extension.Block().SetChecksum();
}

// The timings of every listing the EDID makes, and the preferred one.
std::vector<const Timing*> AnnouncedTimings(const PortEdidConfig& config) {
    std::vector<const Timing*> timings{&PreferredTiming(config)};
    for (const Announcement& announcement : kAnnouncements) {
        if (IsOn(config, announcement.flag)) {
            timings.push_back(announcement.timing);
        }
    }
    return timings;
}

}  // namespace

std::optional<CtaEdid> EncodeCtaEdid(const PortEdidConfig& config) {
    if (config.nEdidMode != kEdidModePc) {
        return std::nullopt;
    }
    CtaEdid edid{};
    const std::vector<const Timing*> timings = AnnouncedTimings(config);
    EncodeBaseBlock(config, std::span(edid).first<kEdidBlockSize>(), timings);
    EncodeExtension(config, std::span(edid).last<kEdidBlockSize>(), timings);
    return edid;
}

std::string CtaEdidHex(const CtaEdid& edid) {
    static constexpr char kDigits[] = "0123456789abcdef";
    constexpr std::size_t kBytesPerLine = 16;
    std::string text;
    text.reserve(edid.size() * 3);
    for (std::size_t i = 0; i < edid.size(); ++i) {
        text += kDigits[edid[i] >> 4];
        text += kDigits[edid[i] & 0xF];
        text += (i % kBytesPerLine == kBytesPerLine - 1) ? '\n' : ' ';
    }
    return text;
}
