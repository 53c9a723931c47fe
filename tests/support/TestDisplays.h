// The displays of the EDID matching tests, each built as such a display presents itself.
#pragma once

#include "support/EdidBuilder.h"

namespace edidtest {

// Short video descriptors, and one marked native (the code plus 128).
inline constexpr std::uint8_t Native(int vic) {
    return static_cast<std::uint8_t>(128 + vic);
}

// Sample-rate bits of a descriptor's second byte.
inline constexpr int k32 = 0x01, k44 = 0x02, k48 = 0x04, k88 = 0x08, k96 = 0x10, k176 = 0x20,
                     k192 = 0x40;
inline constexpr int kBasicRates = k32 | k44 | k48;
inline constexpr int kPcmSizes = 0x07;  // 16, 20 and 24 bits

// A television for a 60 Hz country: every code at 59.94/60 Hz only, PCM stereo, 30-bit colour.
inline Bytes Tv60Hz() {
    return EdidBuilder()
        .Established(kEst640x480p60)
        .Detailed(k1080p60)
        .Detailed(k720p60)
        .Name("TV SIXTY")
        .Cta(0x40 | 0x20 | 0x10)
        .Video({Native(16), 4, 5, 3, 2, 7, 6, 1})
        .Audio({Sad(1, 2, kBasicRates, kPcmSizes)})
        .Speakers(0x01)
        .Hdmi(0x10 | 0x08)
        .Build();
}

// A television for both: the 50 Hz codes too, 24 Hz films, AC-3, 5.1 speakers.
inline Bytes Tv5060() {
    return EdidBuilder()
        .Established(kEst640x480p60 | kEst800x600p60 | kEst1024x768p60)
        .Detailed(k1080p60)
        .Detailed(k1080p50)
        .Name("TV FIFTYSIXTY")
        .Serial("5060-0001")
        .Cta(0x40 | 0x20 | 0x10)
        .Video({Native(16), 31, 32, 4, 19, 5, 20, 2, 3, 17, 18, 6, 7, 21, 22, 1})
        .Audio({Sad(1, 2, kBasicRates, kPcmSizes), Sad(2, 6, k32 | k44 | k48, 80)})
        .Speakers(0x01 | 0x02 | 0x04)
        .Hdmi(0x10 | 0x20 | 0x08)
        .Build();
}

// A 4K television: 4K at 60 Hz and 4096 wide beyond the captions, HDMI VICs 1 to 4, 3D, HDR,
// YCbCr 4:2:0, HDMI 2.0, eight-channel PCM and Dolby Digital+.
inline Bytes Tv4K() {
    return EdidBuilder()
        .Established(kEst640x480p60 | kEst800x600p60 | kEst1024x768p60)
        .Standard(kStd1280x1024p60)
        .Standard(kStd1920x1080p60)
        .Detailed(k1080p60)
        .Detailed(k2160p60)
        .Name("TV 4K")
        .Cta(0x40 | 0x20 | 0x10)
        .Video({97, 96, 95, 94, 93, Native(16), 31, 32, 4, 19, 5, 20, 3, 18, 1, 98})
        .Audio({Sad(1, 8, kBasicRates | k88 | k96 | k176 | k192, kPcmSizes),
                Sad(10, 8, k44 | k48, 0x01), Sad(7, 6, k44 | k48, 192)})
        .Speakers(0x01 | 0x02 | 0x04 | 0x08)
        .Hdmi(0x10 | 0x20 | 0x08, true, {1, 2, 3, 4})
        .DataBlock(3, {0xD8, 0x5D, 0xC4, 0x01, 0x78, 0x00})
        .Extended(6, {0x05, 0x01})
        .Extended(15, {0x01})
        .Build();
}

// A computer monitor on DVI: no extension, the VESA formats (two in Established Timings III),
// 1080p as a detailed timing.
inline Bytes DviMonitor() {
    return EdidBuilder()
        .Established(kEst640x480p60 | kEst800x600p60 | kEst1024x768p60 | kEst1280x1024p75 |
                     kEst720x400p70)
        .Standard(kStd1280x1024p60)
        .Standard(kStd1680x1050p60)
        .Standard(kStd1600x1200p60)
        .Detailed(k1080p60)
        .EstablishedIII({0, 0, 0x20, 0, 0x01, 0})  // 1440x900 and 1920x1200 at 60 Hz
        .Name("OFFICE 24")
        .Serial("A1B2C3")
        .Build();
}

// A soundbar: ten descriptors (one of an extended format code, one past the eight slots),
// every speaker of the switch and some beyond (FLw/FRw, TpFL/TpFR).
inline Bytes Soundbar() {
    return EdidBuilder()
        .Established(kEst640x480p60)
        .Detailed(k1080p60)
        .Name("SOUNDBAR")
        .Cta(0x40 | 0x20 | 0x10)
        .Video({Native(16), 31, 4, 19, 5, 20, 2, 17, 1})
        .Audio({Sad(1, 8, kBasicRates | k88 | k96 | k176 | k192, kPcmSizes),
                Sad(2, 6, k32 | k44 | k48, 80), Sad(15, 8, k48, 11 << 3), Sad(7, 6, k44 | k48, 192),
                Sad(6, 6, k48 | k96, 216), Sad(10, 8, k44 | k48, 1),
                Sad(11, 8, k48 | k96 | k192, 1), Sad(12, 8, k48 | k96 | k192, 1),
                Sad(14, 2, k44 | k48, 3), Sad(13, 2, k44 | k88, 0)})
        .Speakers(0x7F | 0x80, 0x01)
        .Hdmi(0x10 | 0x08)
        .Build();
}

// An AV receiver: every speaker position CTA-861 names, two PCM descriptors (eight channels up
// to 192 kHz, two up to 48).
inline Bytes Receiver() {
    return EdidBuilder()
        .Established(kEst640x480p60)
        .Detailed(k1080p60)
        .Name("RECEIVER")
        .Cta(0x40 | 0x20 | 0x10)
        .Video({Native(16), 31, 4, 19, 2, 17, 1})
        .Audio({Sad(1, 8, kBasicRates | k88 | k96 | k176 | k192, kPcmSizes),
                Sad(1, 2, kBasicRates, kPcmSizes), Sad(2, 6, k48, 80)})
        .Speakers(0xFF, 0xFF, 0x1F)
        .Hdmi(0x10 | 0x20 | 0x40 | 0x08, true)
        .Build();
}

// A television with basic audio and no Audio Data Block.
inline Bytes BasicAudioTv() {
    return EdidBuilder()
        .Established(kEst640x480p60)
        .Detailed(k1080p60)
        .Cta(0x40)
        .Video({Native(16), 4, 1})
        .Hdmi()
        .Build();
}

// 1080p only as the preferred detailed timing, not among the codes; 1080i in the extension's
// own detailed timing.
inline Bytes DetailedOnly1080p() {
    return EdidBuilder()
        .Established(kEst640x480p60)
        .Detailed(k1080p60)
        .Name("DTD ONLY")
        .Cta(0x40 | 0x20)
        .Video({4, 3, 1})
        .Audio({Sad(1, 2, k48, kPcmSizes)})
        .Hdmi()
        .CtaDetailed(k1080i60)
        .Build();
}

// A 1080p projector: 60, 50 and 24 Hz, 1440p beyond the captions, stereo PCM, no deep colour.
inline Bytes Projector() {
    return EdidBuilder()
        .Established(kEst640x480p60 | kEst800x600p60 | kEst1024x768p60)
        .Detailed(k1080p60)
        .Detailed(k2560x1440p60Rb)
        .Name("PROJECTOR")
        .Cta(0x40 | 0x20 | 0x10)
        .Video({Native(16), 31, 32, 4, 19, 2, 17, 1})
        .Audio({Sad(1, 2, k44 | k48, kPcmSizes)})
        .Speakers(0x01)
        .Hdmi()
        .Build();
}

}  // namespace edidtest
