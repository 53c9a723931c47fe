// One HDMI input's EDID settings: 102 signed 32-bit fields, index 0..101, in this order.
// Flags are 0 = off, anything else = on; the program itself stores 1 for on.
#pragma once

#include <cstdint>

inline constexpr int kEdidFieldCount = 102;

// The values of `nEdidMode`: the switch's DIP switches, a copy of a display's EDID, or the set
// composed on the PC from the other fields.
enum EdidMode : std::int32_t { kEdidModeDip = 0, kEdidModeCopy = 1, kEdidModePc = 2 };
inline constexpr int kAudioSlots = 8;

struct PortEdidConfig {
    std::int32_t nEdidMode;       // 0  EdidMode
    std::int32_t nCopyTv;         // 1  display copied in mode 1, 0..3
    std::int32_t b4K2K;           // 2
    std::int32_t bVesa640x480;    // 3
    std::int32_t b720p;           // 4
    std::int32_t bVesa800x600;    // 5
    std::int32_t bVesa1024x768;   // 6
    std::int32_t b1080i;          // 7
    std::int32_t b1080p;          // 8
    std::int32_t b1080p24;        // 9
    std::int32_t bVesa1280x1024;  // 10
    std::int32_t bVesa1440x900;   // 11
    std::int32_t bVesa1680x1050;  // 12
    std::int32_t bVesa1920x1200;  // 13
    std::int32_t bDeep30;         // 14
    std::int32_t bDeep36;         // 15
    std::int32_t b3D;             // 16
    std::int32_t b480i576i;       // 17
    std::int32_t b480p576p;       // 18
    std::int32_t bDeep48;         // 19
    std::int32_t bYcbcr444;       // 20
    std::int32_t bYcbcr422;       // 21
    std::int32_t bDvi;            // 22
    // Audio descriptor slots. bRate32k, bRate48k and bRate96k hold slot 8 first (element j is
    // slot 8 - j); the other arrays hold slot 1 first.
    std::int32_t nAudioFormat[kAudioSlots];    // 23..30 CEA-861 format code, 0 = slot empty
    std::int32_t nAudioChannels[kAudioSlots];  // 31..38 channel count - 1
    std::int32_t bRate176k[kAudioSlots];       // 39..46
    std::int32_t bRate192k[kAudioSlots];       // 47..54
    std::int32_t bRate32k[kAudioSlots];        // 55..62 reversed
    std::int32_t bRate44k[kAudioSlots];        // 63..70
    std::int32_t bRate48k[kAudioSlots];        // 71..78 reversed
    std::int32_t bRate88k[kAudioSlots];        // 79..86
    std::int32_t bRate96k[kAudioSlots];        // 87..94 reversed
    std::int32_t bSpkFC;                       // 95
    std::int32_t bSpkFlcFrc;                   // 96
    std::int32_t bSpkLfe;                      // 97
    std::int32_t bSpkFlFr;                     // 98
    std::int32_t bSpkRc;                       // 99
    std::int32_t bSpkRlRr;                     // 100
    std::int32_t bSpkRlcRrc;                   // 101

    friend bool operator==(const PortEdidConfig&, const PortEdidConfig&) = default;
};

// Field by index 0..101.
std::int32_t& EdidField(PortEdidConfig& config, int index);
std::int32_t EdidField(const PortEdidConfig& config, int index);

// Fields by group: the header's flags (video formats, colour, 3D, DVI), the audio slots, the
// speakers.
struct EdidFieldRange {
    int first;
    int last;

    constexpr bool Contains(int field) const { return field >= first && field <= last; }
};
inline constexpr EdidFieldRange kHeaderFlagFields{2, 22};
inline constexpr EdidFieldRange kAudioFields{23, 94};
inline constexpr EdidFieldRange kSpeakerFields{95, 101};

// The index of a field outside the audio slots, by its name: EdidFieldIndex(&PortEdidConfig::bDvi)
// is 22. -1 for a member that is not such a field.
constexpr int EdidFieldIndex(std::int32_t PortEdidConfig::*member);

namespace edid_detail {

// The fields outside the audio slots, in index order: 0..22, then 95..101.
inline constexpr std::int32_t PortEdidConfig::*kHeaderFields[] = {
    &PortEdidConfig::nEdidMode,
    &PortEdidConfig::nCopyTv,
    &PortEdidConfig::b4K2K,
    &PortEdidConfig::bVesa640x480,
    &PortEdidConfig::b720p,
    &PortEdidConfig::bVesa800x600,
    &PortEdidConfig::bVesa1024x768,
    &PortEdidConfig::b1080i,
    &PortEdidConfig::b1080p,
    &PortEdidConfig::b1080p24,
    &PortEdidConfig::bVesa1280x1024,
    &PortEdidConfig::bVesa1440x900,
    &PortEdidConfig::bVesa1680x1050,
    &PortEdidConfig::bVesa1920x1200,
    &PortEdidConfig::bDeep30,
    &PortEdidConfig::bDeep36,
    &PortEdidConfig::b3D,
    &PortEdidConfig::b480i576i,
    &PortEdidConfig::b480p576p,
    &PortEdidConfig::bDeep48,
    &PortEdidConfig::bYcbcr444,
    &PortEdidConfig::bYcbcr422,
    &PortEdidConfig::bDvi,
};
inline constexpr std::int32_t PortEdidConfig::*kSpeakerFieldMembers[] = {
    &PortEdidConfig::bSpkFC,     &PortEdidConfig::bSpkFlcFrc, &PortEdidConfig::bSpkLfe,
    &PortEdidConfig::bSpkFlFr,   &PortEdidConfig::bSpkRc,     &PortEdidConfig::bSpkRlRr,
    &PortEdidConfig::bSpkRlcRrc,
};

}  // namespace edid_detail

constexpr int EdidFieldIndex(std::int32_t PortEdidConfig::*member) {
    int index = 0;
    for (auto field : edid_detail::kHeaderFields) {
        if (field == member)
            return index;
        ++index;
    }
    index = kSpeakerFields.first;
    for (auto field : edid_detail::kSpeakerFieldMembers) {
        if (field == member)
            return index;
        ++index;
    }
    return -1;
}

// Field indexes of an audio slot's values; slot 1..8.
constexpr int AudioFormatField(int slot) {
    return 22 + slot;
}
constexpr int AudioChannelsField(int slot) {
    return 30 + slot;
}
constexpr int Rate176kField(int slot) {
    return 38 + slot;
}
constexpr int Rate192kField(int slot) {
    return 46 + slot;
}
constexpr int Rate32kField(int slot) {
    return 63 - slot;
}
constexpr int Rate44kField(int slot) {
    return 62 + slot;
}
constexpr int Rate48kField(int slot) {
    return 79 - slot;
}
constexpr int Rate88kField(int slot) {
    return 78 + slot;
}
constexpr int Rate96kField(int slot) {
    return 95 - slot;
}

// The four inputs' records ("Input 1".."Input 4") and the input the EDID page edits.
extern PortEdidConfig g_PortCfg[4];
extern std::int32_t g_nCurPort;

// Fills fields 2..101 of `config` with the default set; fields 0 and 1 are kept.
void LoadDefaultEdid(PortEdidConfig& config);
