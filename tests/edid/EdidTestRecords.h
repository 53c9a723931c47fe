// Records of the EDID tests, built field by field from their meaning.
#pragma once

#include <cstdint>
#include <ostream>

#include "edid/PortEdidConfig.h"

// Sample-rate bits of a descriptor's second byte.
inline constexpr int kRate32 = 0x01, kRate44 = 0x02, kRate48 = 0x04, kRate88 = 0x08, kRate96 = 0x10,
                     kRate176 = 0x20, kRate192 = 0x40;

// Sets audio slot 1..8; `rates` is a descriptor's second byte.
inline void SetSlot(PortEdidConfig& config, int slot, std::int32_t format, std::int32_t channels,
                    int rates) {
    const int first = slot - 1;  // arrays that hold slot 1 first
    const int last = 8 - slot;   // arrays that hold slot 8 first
    config.nAudioFormat[first] = format;
    config.nAudioChannels[first] = channels;
    config.bRate32k[last] = (rates & kRate32) != 0;
    config.bRate44k[first] = (rates & kRate44) != 0;
    config.bRate48k[last] = (rates & kRate48) != 0;
    config.bRate88k[first] = (rates & kRate88) != 0;
    config.bRate96k[last] = (rates & kRate96) != 0;
    config.bRate176k[first] = (rates & kRate176) != 0;
    config.bRate192k[first] = (rates & kRate192) != 0;
}

// "PC Set EDID Mode", copy source "TV 1", the default set: settings bytes 02 3F 6F 10 30 01.
inline PortEdidConfig DefaultPcSetRecord() {
    PortEdidConfig config{};
    config.nEdidMode = 2;
    config.bVesa640x480 = 1;
    config.bVesa800x600 = 1;
    config.bVesa1024x768 = 1;
    config.bVesa1280x1024 = 1;
    config.bVesa1440x900 = 1;
    config.bVesa1680x1050 = 1;
    config.b4K2K = 1;
    config.b1080p = 1;
    config.b1080i = 1;
    config.b720p = 1;
    config.b480p576p = 1;
    config.b480i576i = 1;
    config.bDeep30 = 1;
    config.bYcbcr444 = 1;
    config.bYcbcr422 = 1;
    config.bSpkFlFr = 1;
    return config;
}

// The default set with "Audio 1" = "PCM", "2" channels, 32, 44.1 and 48 kHz.
inline PortEdidConfig DefaultWithPcmRecord() {
    PortEdidConfig config = DefaultPcSetRecord();
    SetSlot(config, 1, 1, 1, kRate32 | kRate44 | kRate48);
    return config;
}

// Three records whose every payload byte has bits that differ from each other: between them,
// any two bits of one byte differ in at least one record, so that no swap of two bits of a byte
// goes unseen. Settings "A5 55 55 50 10 55", one descriptor "2A55".
inline PortEdidConfig EvenBitsRecord() {
    PortEdidConfig config{};
    config.nEdidMode = 5;
    config.nCopyTv = 10;
    config.bVesa640x480 = 1;
    config.bVesa1024x768 = 1;
    config.bVesa1440x900 = 1;
    config.bVesa1920x1200 = 1;
    config.b480i576i = 1;
    config.b720p = 1;
    config.b1080p24 = 1;
    config.b4K2K = 1;
    config.bDeep30 = 1;
    config.bDeep48 = 1;
    config.bYcbcr422 = 1;
    config.bSpkFlFr = 1;
    config.bSpkFC = 1;
    config.bSpkRc = 1;
    config.bSpkRlcRrc = 1;
    SetSlot(config, 1, 5, 2, kRate32 | kRate48 | kRate96 | kRate192);
    return config;
}

// Settings "C3 33 33 30 30 33", one descriptor "3333".
inline PortEdidConfig BitPairsRecord() {
    PortEdidConfig config{};
    config.nEdidMode = 3;
    config.nCopyTv = 12;
    config.bVesa640x480 = 1;
    config.bVesa800x600 = 1;
    config.bVesa1440x900 = 1;
    config.bVesa1680x1050 = 1;
    config.b480i576i = 1;
    config.b480p576p = 1;
    config.b1080p24 = 1;
    config.b1080p = 1;
    config.bDeep30 = 1;
    config.bDeep36 = 1;
    config.bYcbcr422 = 1;
    config.bYcbcr444 = 1;
    config.bSpkFlFr = 1;
    config.bSpkLfe = 1;
    config.bSpkRc = 1;
    config.bSpkFlcFrc = 1;
    SetSlot(config, 1, 6, 3, kRate32 | kRate44 | kRate96 | kRate176);
    return config;
}

// Settings "0F 0F 0F 08 00 0F", one descriptor "0F0F".
inline PortEdidConfig LowNibbleRecord() {
    PortEdidConfig config{};
    config.nEdidMode = 15;
    config.bVesa640x480 = 1;
    config.bVesa800x600 = 1;
    config.bVesa1024x768 = 1;
    config.bVesa1280x1024 = 1;
    config.b480i576i = 1;
    config.b480p576p = 1;
    config.b720p = 1;
    config.b1080i = 1;
    config.b3D = 1;
    config.bSpkFlFr = 1;
    config.bSpkLfe = 1;
    config.bSpkFC = 1;
    config.bSpkRlRr = 1;
    SetSlot(config, 1, 1, 7, kRate32 | kRate44 | kRate48 | kRate88);
    return config;
}

// A record with every field set to `value`.
inline PortEdidConfig FilledConfig(std::int32_t value) {
    PortEdidConfig config{};
    for (int index = 0; index < kEdidFieldCount; ++index) {
        EdidField(config, index) = value;
    }
    return config;
}

// Lists the fields that are not 0, so that a failed record comparison reads as field=value.
inline void PrintTo(const PortEdidConfig& config, std::ostream* os) {
    *os << "{";
    for (int index = 0; index < kEdidFieldCount; ++index) {
        if (EdidField(config, index) != 0) {
            *os << " " << index << "=" << EdidField(config, index);
        }
    }
    *os << " }";
}
