// The composed set of an input as a display presents it: an EDID 1.3 base block and one
// CTA-861 extension, built from a `PortEdidConfig` in "PC Set EDID Mode".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "edid/PortEdidConfig.h"

inline constexpr std::size_t kEdidBlockSize = 128;
// Base block (bytes 0..127), CTA-861 extension (bytes 128..255).
using CtaEdid = std::array<std::uint8_t, 2 * kEdidBlockSize>;

// The EDID of `config`'s composed set, or nullopt when `config.nEdidMode` is not kEdidModePc: in
// DIP and copy mode the switch itself chooses the EDID, and other modes are unknown.
std::optional<CtaEdid> EncodeCtaEdid(const PortEdidConfig& config);

// `edid` as a hex dump that edid-decode reads: 16 bytes a line, lowercase, blank-separated,
// every line ended by '\n'.
std::string CtaEdidHex(const CtaEdid& edid);
