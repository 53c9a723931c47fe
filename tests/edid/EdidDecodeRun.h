// Runs Debian's edid-decode on an EDID and gathers from its text what the CTA-861 tests check.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "edid/CtaEdid.h"

// One Short Audio Descriptor as edid-decode prints it.
struct DecodedSad {
    std::string format;  // "Linear PCM", "AC-3", ...
    int channels = 0;    // "Max channels"
    std::string rates;   // "Supported sample rates (kHz)", highest first: "48 44.1 32"
    std::string detail;  // the third byte's line, "" when edid-decode prints none

    friend bool operator==(const DecodedSad&, const DecodedSad&) = default;
};

inline void PrintTo(const DecodedSad& sad, std::ostream* os) {
    *os << "{" << sad.format << ", " << sad.channels << " ch, " << sad.rates << ", " << sad.detail
        << "}";
}

struct DecodedEdid {
    int exitStatus = -1;
    std::string output;   // all of it, for failure messages
    std::string hexDump;  // the dump edid-decode echoes, blank lines dropped
    std::vector<std::string> failures;
    std::vector<std::string> warnings;

    // Base block: the first detailed timing and the established and standard timings, each
    // as "WIDTHxHEIGHT@HZ" with the rate rounded; the VESA ones sorted.
    std::string preferred;
    std::vector<std::string> vesa;

    // CTA-861 extension.
    bool basicAudio = false, ycbcr444 = false, ycbcr422 = false;
    std::vector<int> vics;  // sorted
    std::vector<DecodedSad> sads;
    std::vector<std::string> speakers;  // short names: "FL/FR", "LFE1", ...
    bool hdmiBlock = false;
    std::string physicalAddress;
    int maxTmdsMhz = 0;
    std::vector<std::string> hdmiFeatures;  // "DC_30bit", "DC_Y444", "3D present", ...
    std::vector<int> hdmiVics;

    // Every timing as "WIDTHxHEIGHT@HZ" (rate rounded): the DMT ones (established I to III and
    // standard), the detailed ones (base block and extension), those of the Video Data Block
    // and the HDMI VICs.
    std::vector<std::string> dmtTimings, detailedTimings, vicTimings, hdmiVicTimings;
    std::map<int, std::string> timingOfVic;  // the Video Data Block's
};

// Runs `edid-decode --check` on `edid` (through a temporary file) and parses what it prints.
DecodedEdid RunEdidDecode(const CtaEdid& edid);
// The same for an EDID of any size.
DecodedEdid RunEdidDecode(std::span<const std::uint8_t> edid);
