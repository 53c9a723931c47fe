// The names people see for the EDID settings: the captions of the window's controls, which the
// command line's settings files use as well. Data only, one table per kind of setting.
#pragma once

#include <cstdint>

#include "edid/PortEdidConfig.h"

// A flag of the record and its caption.
struct CaptionedFlag {
    const char* caption;
    std::int32_t PortEdidConfig::*field;
};

// Audio format list items; the item index is the CEA-861 audio format code, 0 = slot empty.
inline constexpr const char* kAudioFormatNames[] = {
    "No Used", "PCM",           "AC-3",           "MPEG-1", "MP3", "MPEG2", "AAC",     "DTS",
    "ATDAC",   "One Bit Audio", "Dolby Digital+", "DTS-HD", "Mat", "DST",   "WMA Pro",
};

// HDMI formats, then VESA formats, each from the largest down.
inline constexpr CaptionedFlag kVideoFormats[] = {
    {"4K2K", &PortEdidConfig::b4K2K},
    {"1080P", &PortEdidConfig::b1080p},
    {"1080P_24Hz", &PortEdidConfig::b1080p24},
    {"1080I", &PortEdidConfig::b1080i},
    {"720P", &PortEdidConfig::b720p},
    {"480/576P", &PortEdidConfig::b480p576p},
    {"480/576I", &PortEdidConfig::b480i576i},
    {"1920*1200", &PortEdidConfig::bVesa1920x1200},
    {"1680*1050", &PortEdidConfig::bVesa1680x1050},
    {"1440*900", &PortEdidConfig::bVesa1440x900},
    {"1280*1024", &PortEdidConfig::bVesa1280x1024},
    {"1024*768", &PortEdidConfig::bVesa1024x768},
    {"800*600", &PortEdidConfig::bVesa800x600},
    {"640*480", &PortEdidConfig::bVesa640x480},
};

// In the bit order of the CEA-861 speaker allocation payload.
inline constexpr CaptionedFlag kSpeakers[] = {
    {"FL/FR", &PortEdidConfig::bSpkFlFr},     {"LFE", &PortEdidConfig::bSpkLfe},
    {"FC", &PortEdidConfig::bSpkFC},          {"RL/RR", &PortEdidConfig::bSpkRlRr},
    {"RC", &PortEdidConfig::bSpkRc},          {"FLC/FRC", &PortEdidConfig::bSpkFlcFrc},
    {"RLC/RRC", &PortEdidConfig::bSpkRlcRrc},
};

// Deep colour by bits per pixel.
struct DeepColour {
    int bits;
    std::int32_t PortEdidConfig::*field;
};
inline constexpr DeepColour kDeepColours[] = {
    {30, &PortEdidConfig::bDeep30},
    {36, &PortEdidConfig::bDeep36},
    {48, &PortEdidConfig::bDeep48},
};

// Sample rates of an audio slot, from the lowest: the rate in kHz as a number and as written,
// and the field of slot 1..8 that flags it.
struct SampleRate {
    double kHz;
    const char* text;
    int (*field)(int slot);
};
inline constexpr SampleRate kSampleRates[] = {
    {32, "32", Rate32kField},     {44.1, "44.1", Rate44kField}, {48, "48", Rate48kField},
    {88.2, "88.2", Rate88kField}, {96, "96", Rate96kField},     {176.4, "176.4", Rate176kField},
    {192, "192", Rate192kField},
};
