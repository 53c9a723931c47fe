// A display's own EDID as a file holds it (binary, or hex as edid-decode prints it), read into
// what the matcher needs: the timings of the base block and the CTA-861 extension, the audio
// and speaker blocks, the HDMI vendor block. Pure: bytes in, a value or an EdidFault out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

inline constexpr int kMaxEdidExtensions = 3;

// Why the bytes are not an EDID the reader can take, and where: the block (0 = base) and the
// byte within it. what() is "block B, byte N: problem"; the caller adds the file.
struct EdidFault : std::runtime_error {
    EdidFault(int faultBlock, int faultByte, const std::string& problem);
    int block;
    int byte;
};

// A timing as a listing gives it. `vActive` counts the lines of a frame, also when interlaced.
struct ListedTiming {
    int hActive = 0;
    int vActive = 0;
    bool interlaced = false;
    double fieldRateHz = 0;  // exact for a detailed timing, the nominal rate otherwise
};

enum class TimingSource { Established, Standard, Detailed };

struct VesaTiming {
    ListedTiming timing;
    TimingSource source;
    int block;  // where it stands: 0, or the extension of a detailed timing
    int index;  // 1-based among the block's detailed timings; 0 for the others
};

struct DisplayEdid {
    std::vector<std::uint8_t> bytes;  // 128 x (1 + extensions)
    std::string name;                 // the product name descriptor, "" without one
    std::string serial;               // the serial number descriptor, else the id's number
    std::vector<VesaTiming> timings;  // established (I, II, III), standard, detailed

    bool cta = false;  // a CTA-861 extension is present
    bool basicAudio = false, ycbcr444 = false, ycbcr422 = false;
    std::vector<int> videoCodes;  // of every Video Data Block in order, the native flag taken off
    std::vector<int> reservedVideoCodes;                  // SVD values 0, 128, 254, 255
    std::vector<std::array<std::uint8_t, 3>> audio;       // every Short Audio Descriptor
    std::optional<std::array<std::uint8_t, 3>> speakers;  // Speaker Allocation payload

    bool hdmi = false;  // an HDMI vendor-specific data block (OUI 00-0C-03)
    bool deep30 = false, deep36 = false, deep48 = false, deepY444 = false, threeD = false;
    std::vector<int> hdmiVics;

    // Capabilities no setting can carry, by what they are.
    bool hdrStatic = false, hdrDynamic = false, ycbcr420 = false, hdmiForum = false;
    std::vector<std::string> unreadBlocks;  // extensions of a kind the reader knows and skips
};

// True when `data` is an EDID rather than some other text: bytes no text has, or a first line
// that is "edid-decode (hex):" or pairs of hex digits. It may still be a broken one.
bool LooksLikeEdid(std::span<const std::uint8_t> data);

// Reads `data`: hex text when it is all text, else binary. Throws EdidFault.
DisplayEdid ReadDisplayEdid(std::span<const std::uint8_t> data);
