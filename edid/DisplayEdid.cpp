/*
 * Turns the bytes of an EDID file into a DisplayEdid, or throws an EdidFault naming the block and
 * byte where reading stopped. ReadDisplayEdid first gets raw bytes, decoding hex text when the
 * data holds no binary byte, and checks header, size and checksums before it interprets a field.
 * The base block is then read, followed by the extensions in file order, and the readers add to
 * one shared DisplayEdid. They index into their blocks without size checks of their own, so they
 * depend on that first pass having proved full 128-byte blocks. LooksLikeEdid applies the same
 * text and hex rules to the first line alone.
 */
#include "edid/DisplayEdid.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBlockSize = 128;
constexpr std::uint8_t kHeader[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr int kExtensionCountByte = 126;
constexpr int kChecksumByte = 127;

// The mask keeps the low byte, so a checksum total of 0x1F03 is shown as 0x03, which is its value
// modulo 256.
std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// ==== Hex text =================================================================================

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// A line feed is not blank here: callers split lines at it first and IsBinary tests it separately.
// A carriage return is, so lines ended by CR LF read like those ended by LF.
bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v';
}

// The bytes of one line of pairs of hex digits separated by white space (a run of pairs, as
// xxd -p writes them, counts too); nullopt when the line is anything else. A blank line has none.
std::optional<Bytes> HexLine(std::string_view line) {
    Bytes bytes;
    std::size_t at = 0;
    while (at < line.size()) {
        if (IsBlank(line[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && !IsBlank(line[end]))
            ++end;
        // Besides rejecting half a pair, this keeps `line[i + 1]` below inside the run. "00ffff"
        // gives three bytes; "00f" makes the whole line not hex.
        if ((end - at) % 2 != 0)
            return std::nullopt;
        for (std::size_t i = at; i < end; i += 2) {
            const int high = HexValue(line[i]), low = HexValue(line[i + 1]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        }
        at = end;
    }
    return bytes;
}

// The leading hex lines, after an optional "edid-decode (hex):" line, up to the first line that
// is not hex.
Bytes FromHexText(std::span<const std::uint8_t> data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    Bytes bytes;
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        // For a last line without a line feed this lands one past the end of the text, which ends
        // the loop.
        at = end + 1;
        // The heading is accepted on the very first line alone. Further down it is not hex, so it
        // ends the dump like other text.
        if (first && line.starts_with("edid-decode (hex):")) {
            first = false;
            continue;
        }
        first = false;
        const std::optional<Bytes> lineBytes = HexLine(line);
        // A blank line gives an empty vector rather than nullopt, so blank lines between blocks
        // are passed over, while a line of dashes or prose ends the dump.
        if (!lineBytes)
            break;
        bytes.insert(bytes.end(), lineBytes->begin(), lineBytes->end());
    }
    return bytes;
}

// ==== Base block ===============================================================================

// Established timings I and II (bytes 0x23, 0x24 from bit 7) and III (a display descriptor's
// bytes 6..11 from bit 7), at their nominal rates.
struct Established {
    int h, v;
    double hz;
    bool interlaced = false;
};
// The position in the table is the bit number, so entries must not be sorted or removed. Index 10,
// for example, is the third bit from the top of the second byte: 832x624 at 75 Hz.
constexpr Established kEstablished[] = {
    {720, 400, 70},  {720, 400, 88},  {640, 480, 60},  {640, 480, 67},
    {640, 480, 72},  {640, 480, 75},  {800, 600, 56},  {800, 600, 60},
    {800, 600, 72},  {800, 600, 75},  {832, 624, 75},  {1024, 768, 87, true},
    {1024, 768, 60}, {1024, 768, 70}, {1024, 768, 75}, {1280, 1024, 75},
};
// Entries that look like duplicates stand for separate bits whose timings differ in blanking, not
// in size or rate. Dropping one would shift every later bit to the wrong timing.
constexpr Established kEstablishedIII[] = {
    {640, 350, 85},   {640, 400, 85},   {720, 400, 85},   {640, 480, 85},   {848, 480, 60},
    {800, 600, 85},   {1024, 768, 85},  {1152, 864, 75},  {1280, 768, 60},  {1280, 768, 60},
    {1280, 768, 75},  {1280, 768, 85},  {1280, 960, 60},  {1280, 960, 85},  {1280, 1024, 60},
    {1280, 1024, 85}, {1360, 768, 60},  {1440, 900, 60},  {1440, 900, 60},  {1440, 900, 75},
    {1440, 900, 85},  {1400, 1050, 60}, {1400, 1050, 60}, {1400, 1050, 75}, {1400, 1050, 85},
    {1680, 1050, 60}, {1680, 1050, 60}, {1680, 1050, 75}, {1680, 1050, 85}, {1600, 1200, 60},
    {1600, 1200, 65}, {1600, 1200, 70}, {1600, 1200, 75}, {1600, 1200, 85}, {1792, 1344, 60},
    {1792, 1344, 75}, {1856, 1392, 60}, {1856, 1392, 75}, {1920, 1200, 60}, {1920, 1200, 60},
    {1920, 1200, 75}, {1920, 1200, 85}, {1920, 1440, 60}, {1920, 1440, 75},
};

// The table's length sets how many bits are read, so `bits` must hold at least that many. The 44
// entries of the third table use five and a half of its six bytes, and the last four bits are
// ignored.
void AddEstablished(DisplayEdid& edid, std::span<const std::uint8_t> bits,
                    std::span<const Established> table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if ((bits[i / 8] & (0x80 >> (i % 8))) != 0)
            edid.timings.push_back({{table[i].h, table[i].v, table[i].interlaced, table[i].hz},
                                    TimingSource::Established,
                                    0,
                                    0});
    }
}

// Two bytes of a standard timing; 01 01 (and 00 00) is an unused one.
void AddStandard(DisplayEdid& edid, std::uint8_t first, std::uint8_t second, bool edid13) {
    // A zero first byte marks the entry unused whatever the second byte is, while 0x01 does so
    // only together with a second 0x01.
    if ((first == 0x01 && second == 0x01) || first == 0x00)
        return;
    // The bytes D1 C0 give (209 + 31) * 8 = 1920 across, ratio 3 gives 1920 * 9 / 16 = 1080 lines,
    // and the low six bits, 0, give 60 Hz.
    const int h = (first + 31) * 8;
    int v = 0;
    switch (second >> 6) {
        case 0:
            // Ratio 0 changed its meaning with EDID 1.3: 16:10 from then on, square before. That
            // is why the block's version has to come along.
            v = edid13 ? h * 10 / 16 : h;
            break;
        case 1:
            v = h * 3 / 4;
            break;
        case 2:
            v = h * 4 / 5;
            break;
        default:
            v = h * 9 / 16;
            break;
    }
    edid.timings.push_back(
        {{h, v, false, static_cast<double>((second & 0x3F) + 60)}, TimingSource::Standard, 0, 0});
}

// An 18-byte detailed timing descriptor (pixel clock not 0).
ListedTiming DetailedTiming(std::span<const std::uint8_t> d) {
    // The clock is in units of 10 kHz, low byte first. Sizes are 12 bits wide: the low eight stand
    // in a byte of their own and the high four in a nibble shared by active and blanking.
    const int clock10kHz = d[0] | d[1] << 8;
    const int hActive = d[2] | (d[4] >> 4) << 8;
    const int hBlank = d[3] | (d[4] & 0xF) << 8;
    const int vActive = d[5] | (d[7] >> 4) << 8;
    const int vBlank = d[6] | (d[7] & 0xF) << 8;
    const bool interlaced = (d[17] & 0x80) != 0;
    // An interlaced field has half a line more than its lines.
    const double lines = vActive + vBlank + (interlaced ? 0.5 : 0.0);
    // 1080p with clock 14850 and totals of 2200 by 1125 gives 148500000 / 2475000 = 60 Hz. A
    // descriptor with zero totals gets rate 0 instead of a division by zero.
    const double hz = hActive + hBlank == 0 || lines == 0
                          ? 0.0
                          : clock10kHz * 10000.0 / (static_cast<double>(hActive + hBlank) * lines);
    // The descriptor counts the lines of one field, so an interlaced 540 becomes a frame of 1080.
    // The rate stays that of the fields.
    return {hActive, interlaced ? 2 * vActive : vActive, interlaced, hz};
}

// The text of a display descriptor: up to 13 characters, ended by a line feed.
std::string DescriptorText(std::span<const std::uint8_t> d) {
    std::string text;
    // Characters outside printable ASCII become '?', so a name can go into messages as it is. The
    // text may fill all 13 places with no line feed, hence the bound at 18.
    for (std::size_t i = 5; i < 18 && d[i] != '\n'; ++i)
        text += d[i] >= 0x20 && d[i] < 0x7F ? static_cast<char>(d[i]) : '?';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Timings are added in the order established, standard, then whatever the four descriptors hold,
// in their order. When a name or serial descriptor occurs twice, the later one wins.
void ReadBaseBlock(DisplayEdid& edid, std::span<const std::uint8_t> block) {
    const bool edid13 = block[0x12] > 1 || block[0x13] >= 3;
    AddEstablished(edid, block.subspan(0x23, 2), kEstablished);
    for (int i = 0; i < 8; ++i)
        AddStandard(edid, block[0x26 + 2 * i], block[0x27 + 2 * i], edid13);
    int detailed = 0;
    for (int i = 0; i < 4; ++i) {
        const auto d = block.subspan(0x36 + 18 * i, 18);
        // A nonzero pixel clock marks a detailed timing; with a zero clock, byte 3 tells the kind
        // of display descriptor. `detailed` advances for timings alone, so a name descriptor
        // between two timings leaves no gap in their numbering.
        if (d[0] != 0 || d[1] != 0) {
            edid.timings.push_back({DetailedTiming(d), TimingSource::Detailed, 0, ++detailed});
            continue;
        }
        switch (d[3]) {
            case 0xFC:
                edid.name = DescriptorText(d);
                break;
            case 0xFF:
                edid.serial = DescriptorText(d);
                break;
            case 0xF7:
                AddEstablished(edid, d.subspan(6, 6), kEstablishedIII);
                break;
            case 0xFA:
                for (int s = 0; s < 6; ++s)
                    AddStandard(edid, d[5 + 2 * s], d[6 + 2 * s], edid13);
                break;
            default:
                break;
        }
    }
    // The number in the id fields, low byte first, stands in when no serial text was found, and
    // also when the descriptor's text came out empty. Zero counts as no number.
    if (edid.serial.empty()) {
        const unsigned number = block[0x0C] | block[0x0D] << 8 | block[0x0E] << 16 |
                                static_cast<unsigned>(block[0x0F]) << 24;
        if (number != 0)
            edid.serial = std::to_string(number);
    }
}

// ==== CTA-861 extension ========================================================================

constexpr std::uint8_t kCtaTag = 0x02, kBlockMapTag = 0xF0;
constexpr int kAudioBlock = 1, kVideoBlock = 2, kVendorBlock = 3, kSpeakerBlock = 4,
              kExtendedBlock = 7;
constexpr int kHdrStaticExt = 6, kHdrDynamicExt = 7, kYcbcr420VideoExt = 14, kYcbcr420MapExt = 15;
constexpr std::uint32_t kHdmiOui = 0x000C03, kHdmiForumOui = 0xC45DD8;

// Extensions the reader knows by their tag and leaves unread.
struct KnownExtension {
    std::uint8_t tag;
    const char* name;
};
constexpr KnownExtension kSkippedExtensions[] = {
    {0x10, "Video Timing Extension"},     {0x40, "Display Information Extension"},
    {0x50, "Localized String Extension"}, {0x60, "Digital Packet Video Link Extension"},
    {0x70, "DisplayID Extension"},        {0xF0, "Block Map"},
    {0xFF, "Manufacturer Extension"},
};

// The HDMI vendor block's payload after its OUI (HDMI 1.4b 8.3.2); `at` is the block index in
// the extension of payload byte 0, for faults.
void ReadHdmiBlock(DisplayEdid& edid, std::span<const std::uint8_t> payload, int block, int at) {
    edid.hdmi = true;
    // The caller passes the payload with the three OUI bytes still in front, so indices here count
    // from the OUI. A block too short to reach a field is legal and leaves that field at its
    // default.
    if (payload.size() > 5) {
        const std::uint8_t flags = payload[5];
        edid.deep48 = (flags & 0x40) != 0;
        edid.deep36 = (flags & 0x20) != 0;
        edid.deep30 = (flags & 0x10) != 0;
        edid.deepY444 = (flags & 0x08) != 0;
    }
    if (payload.size() <= 7)
        return;
    const std::uint8_t present = payload[7];
    // The optional latency pairs push the later fields back. With none, the 3D byte is at 8 and
    // the lengths at 9; with both pairs they are at 12 and 13.
    std::size_t next = 8;
    if ((present & 0x80) != 0)
        next += 2;  // video and audio latency
    if ((present & 0x40) != 0)
        next += 2;  // interlaced latencies
    if ((present & 0x20) == 0)
        return;
    // HDMI_Video_present: the 3D byte and the lengths follow.
    if (next + 2 > payload.size())
        throw EdidFault(block, at + static_cast<int>(payload.size()),
                        "the HDMI block's video fields run past its end");
    edid.threeD = (payload[next] & 0x80) != 0;
    // The top three bits count the HDMI VICs: a lengths byte of 0x60 announces 3, and the payload
    // must then hold three more bytes after it.
    const std::size_t vicLength = payload[next + 1] >> 5;
    next += 2;
    if (next + vicLength > payload.size())
        throw EdidFault(
            block, at + static_cast<int>(next - 1),
            "the HDMI block's " + std::to_string(vicLength) + " HDMI VICs run past its end");
    for (std::size_t i = 0; i < vicLength; ++i)
        edid.hdmiVics.push_back(payload[next + i]);
}

// Handles one data block, whose tag and length the caller has already taken off; `at` is the place
// of payload byte 0 in the extension, so that faults point into the file. Blocks of other tags are
// skipped without a note.
void ReadDataBlock(DisplayEdid& edid, int tag, std::span<const std::uint8_t> payload, int block,
                   int at) {
    switch (tag) {
        case kAudioBlock:
            // A payload of 7 bytes holds two whole descriptors, so the fault points at offset 6,
            // where the cut one begins. Past this check the loop can read three bytes at a time.
            if (payload.size() % 3 != 0)
                throw EdidFault(block, at + static_cast<int>(payload.size() / 3 * 3),
                                "a short audio descriptor runs past its Audio Data Block");
            for (std::size_t i = 0; i < payload.size(); i += 3)
                edid.audio.push_back({payload[i], payload[i + 1], payload[i + 2]});
            break;
        case kVideoBlock:
            for (const std::uint8_t svd : payload) {
                // The reserved values must be sorted out first, since 128 less the native flag
                // would be code 0. Of the rest, 129 to 192 lose the flag, so 144 becomes 16, while
                // 193 to 253 are codes in their own right.
                if (svd == 0 || svd == 128 || svd >= 254)
                    edid.reservedVideoCodes.push_back(svd);
                else if (svd > 128 && svd <= 192)
                    edid.videoCodes.push_back(svd - 128);  // 1..64, native
                else
                    edid.videoCodes.push_back(svd);
            }
            break;
        case kVendorBlock: {
            if (payload.size() < 3)
                break;
            const std::uint32_t oui = payload[0] | payload[1] << 8 | payload[2] << 16;
            // The first HDMI block wins, also across extensions, because ReadHdmiBlock sets `hdmi`
            // at its start.
            if (oui == kHdmiOui && !edid.hdmi)
                ReadHdmiBlock(edid, payload, block, at);
            edid.hdmiForum |= oui == kHdmiForumOui;
            break;
        }
        case kSpeakerBlock:
            if (payload.size() < 3)
                throw EdidFault(block, at + static_cast<int>(payload.size()),
                                "the Speaker Allocation Data Block has " +
                                    std::to_string(payload.size()) + " bytes, not 3");
            edid.speakers = {payload[0], payload[1], payload[2]};
            break;
        case kExtendedBlock:
            if (payload.empty())
                break;
            edid.hdrStatic |= payload[0] == kHdrStaticExt;
            edid.hdrDynamic |= payload[0] == kHdrDynamicExt;
            edid.ycbcr420 |= payload[0] == kYcbcr420VideoExt || payload[0] == kYcbcr420MapExt;
            break;
        default:
            break;
    }
}

// Flags are joined with |= so that a second CTA-861 extension adds to what the first one declared.
void ReadCtaBlock(DisplayEdid& edid, std::span<const std::uint8_t> ext, int block) {
    edid.cta = true;
    const int detailedStart = ext[2];
    if (ext[1] >= 2) {
        edid.basicAudio |= (ext[3] & 0x40) != 0;
        edid.ycbcr444 |= (ext[3] & 0x20) != 0;
        edid.ycbcr422 |= (ext[3] & 0x10) != 0;
    }
    // Offset 0 says the extension has neither data blocks nor detailed timings. Offset 4 means no
    // data blocks, and 127 leaves no room for a timing.
    if (detailedStart == 0)
        return;
    if (detailedStart < 4 || detailedStart > kChecksumByte)
        throw EdidFault(block, 2,
                        "the detailed timings' offset " + std::to_string(detailedStart) +
                            " is outside the block (4 to 127)");
    int at = 4;
    while (at < detailedStart) {
        const int tag = ext[at] >> 5;
        const int length = ext[at] & 0x1F;
        // A header of 0x23 is tag 1 with 3 bytes, which moves `at` from 4 to 8. The check keeps
        // the walk from reading timings as data blocks, so it ends exactly at `detailedStart`.
        if (at + 1 + length > detailedStart)
            throw EdidFault(block, at,
                            "a data block of " + std::to_string(length) +
                                " bytes runs past the data blocks' end at byte " +
                                std::to_string(detailedStart));
        ReadDataBlock(edid, tag, ext.subspan(at + 1, length), block, at + 1);
        at += 1 + length;
    }
    int detailed = 0;
    // A zero pixel clock marks the start of the padding. The latest possible start is byte 109,
    // since 109 + 18 reaches the checksum byte, which must stay out of a timing.
    for (at = detailedStart; at + 1 < kChecksumByte; at += 18) {
        if (ext[at] == 0 && ext[at + 1] == 0)
            break;
        if (at + 18 > kChecksumByte)
            throw EdidFault(block, at, "a detailed timing runs past the block's end");
        edid.timings.push_back(
            {DetailedTiming(ext.subspan(at, 18)), TimingSource::Detailed, block, ++detailed});
    }
}

// A binary EDID holds bytes no text has (its header starts with 0x00).
bool IsBinary(std::span<const std::uint8_t> data) {
    // One byte outside printable ASCII and white space is enough. Empty data has none and so
    // counts as text.
    return std::any_of(data.begin(), data.end(), [](std::uint8_t byte) {
        return byte != '\n' && !IsBlank(static_cast<char>(byte)) && (byte < 0x20 || byte > 0x7E);
    });
}

}  // namespace

bool LooksLikeEdid(std::span<const std::uint8_t> data) {
    if (IsBinary(data))
        return true;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const std::string_view line = text.substr(0, text.find('\n'));
    const std::optional<Bytes> bytes = HexLine(line);
    return line.starts_with("edid-decode (hex):") || (bytes && !bytes->empty());
}

// The message is built from the parameters because the base class is initialised before `block`
// and `byte`.
EdidFault::EdidFault(int faultBlock, int faultByte, const std::string& problem)
    : std::runtime_error("block " + std::to_string(faultBlock) + ", byte " +
                         std::to_string(faultByte) + ": " + problem),
      block(faultBlock),
      byte(faultByte) {}

DisplayEdid ReadDisplayEdid(std::span<const std::uint8_t> data) {
    const bool binary = IsBinary(data);
    DisplayEdid edid;
    edid.bytes = binary ? Bytes(data.begin(), data.end()) : FromHexText(data);
    const Bytes& bytes = edid.bytes;
    // Running out of bytes counts as a mismatch, so empty or very short data is reported here, at
    // the first byte that is absent or differs.
    for (std::size_t i = 0; i < std::size(kHeader); ++i) {
        if (i >= bytes.size() || bytes[i] != kHeader[i])
            throw EdidFault(0, static_cast<int>(i),
                            "not an EDID: it does not start with 00 FF FF FF FF FF FF 00");
    }
    if (bytes.size() < kBlockSize)
        throw EdidFault(
            0, static_cast<int>(bytes.size()),
            "the base block ends after " + std::to_string(bytes.size()) + " bytes, not 128");
    const int extensions = bytes[kExtensionCountByte];
    if (extensions > kMaxEdidExtensions)
        throw EdidFault(0, kExtensionCountByte,
                        std::to_string(extensions) + " extensions; the reader takes at most " +
                            std::to_string(kMaxEdidExtensions));
    // One extension makes 256 bytes. Both missing and surplus bytes are faults, and the exact
    // match is what lets the loops below slice whole blocks.
    const std::size_t expected = kBlockSize * (1 + static_cast<std::size_t>(extensions));
    if (bytes.size() != expected)
        throw EdidFault(0, kExtensionCountByte,
                        std::to_string(extensions) + " extensions make " +
                            std::to_string(expected) + " bytes, but there are " +
                            std::to_string(bytes.size()));
    // All checksums are verified before the first field is read, so a damaged extension is
    // reported ahead of a fault in an earlier block's contents.
    for (int block = 0; block <= extensions; ++block) {
        const auto begin = bytes.begin() + block * static_cast<long>(kBlockSize);
        unsigned sum = 0;
        for (auto at = begin; at != begin + kBlockSize; ++at)
            sum += *at;
        if (sum % 256 != 0)
            throw EdidFault(block, kChecksumByte,
                            "the checksum is wrong: the block's bytes sum to " + Hex(sum) +
                                " modulo 256, not 0");
    }
    const std::span<const std::uint8_t> all(bytes);
    ReadBaseBlock(edid, all.first(kBlockSize));
    for (int block = 1; block <= extensions; ++block) {
        const auto ext = all.subspan(block * kBlockSize, kBlockSize);
        if (ext[0] == kCtaTag) {
            ReadCtaBlock(edid, ext, block);
            continue;
        }
        const auto* known =
            std::find_if(std::begin(kSkippedExtensions), std::end(kSkippedExtensions),
                         [&](const KnownExtension& e) { return e.tag == ext[0]; });
        // A tag outside the table stops the whole read, whereas a listed one is noted and skipped.
        // Adding a kind to `kSkippedExtensions` is therefore enough to have it tolerated.
        if (known == std::end(kSkippedExtensions))
            throw EdidFault(block, 0, "an unknown extension, tag " + Hex(ext[0]));
        // A block map only says which extensions follow.
        if (ext[0] != kBlockMapTag)
            edid.unreadBlocks.push_back("block " + std::to_string(block) + " (" + known->name +
                                        ")");
    }
    return edid;
}
