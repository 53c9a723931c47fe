// The settings matched to displays' EDIDs with their notes, as korvexctl's --json prints them
// and the service will answer them: {"settings": SETTINGS, "notes": [LINE, ...]}.
#pragma once

#include <json/value.h>

#include "edid/DisplayMatch.h"

namespace edidjson {

Json::Value MatchToJson(const EdidMatch& match);

}  // namespace edidjson
