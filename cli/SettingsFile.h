// Settings files: one input's EDID settings as a JSON object with named members, read with
// strict validation so that nothing half-understood reaches the switch.
//
//   {"mode": "pc", "copy_source": 1,
//    "video": ["4K2K", "1080P", "640*480"], "deep_colour": [30], "ycbcr444": true,
//    "ycbcr422": true, "3d": false, "dvi": false,
//    "audio": [{"format": "PCM", "channels": 2, "rates": [32, 44.1, 48]}],
//    "speakers": ["FL/FR"]}
//
// Only "mode" is required; a member left out is off, empty, or copy source 1, a slot's
// channels 1. Formats and speakers go by the window's captions (edid/EdidCaptions.h).
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

#include "edid/PortEdidConfig.h"

namespace cli {

// The EDID modes by their value: the DIP switches, a copy of a display's EDID, composed on the PC.
inline constexpr const char* kModeNames[] = {"dip", "copy", "pc"};

// The record as a settings document. Values that no setting names (a mode above 2, a copy
// source above 4, format code 15) are written as numbers; reading them back is refused.
Json::Value SettingsToJson(const PortEdidConfig& config);
// The document as a file holds it: indented, ending with a line end.
std::string SettingsFileText(const PortEdidConfig& config);

// Reads a settings document into `config` (fields 0..101 all set). On failure returns one line:
// "LINE:COLUMN: message" for a syntax error, "LINE: MEMBER: problem" for a bad member.
std::string ParseSettings(std::string_view text, PortEdidConfig& config);

// JSON text of a document on one line, as --json prints it.
std::string CompactJson(const Json::Value& document);

}  // namespace cli
