// One input's EDID settings as a JSON object with named members (the settings files of
// korvexctl, the bodies of the service's EDID requests), read with strict validation so that
// nothing half-understood reaches the switch.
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

#include <stdexcept>
#include <string>
#include <string_view>

#include "edid/PortEdidConfig.h"

namespace edidjson {

// The name of an EdidMode in a document ("dip", "copy", "pc"); nullptr for a value without one.
const char* ModeName(std::int32_t mode);

// Why a document was refused: "LINE:COLUMN: message" for a syntax error, "LINE: MEMBER: problem"
// for a member that cannot be taken.
struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The record as a settings document. Values that no setting names (a mode above 2, a copy
// source above 4, format code 15) are written as numbers; reading them back is refused.
Json::Value SettingsToJson(const PortEdidConfig& config);
// The document as a file holds it: indented, ending with a line end.
std::string SettingsFileText(const PortEdidConfig& config);

// The record a settings document describes, every field 0..101 set. Throws SettingsError.
PortEdidConfig ParseSettings(std::string_view text);

// JSON text of a document on one line, as --json prints it.
std::string CompactJson(const Json::Value& document);

}  // namespace edidjson
