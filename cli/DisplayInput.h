// Displays' EDIDs named on the command line: a file (binary, or hex as edid-decode prints it),
// "-" for standard input, or drm:CONNECTOR for a display connected to this computer.
#pragma once

#include <string>

#include "edid/DisplayMatch.h"

namespace cli {

// The display `source` names, read. Throws Failure (kExitUsage) naming the source, and for a
// broken EDID the block and the byte.
NamedDisplay ReadDisplay(const std::string& source);

// `text`, read from `file`, as a display's EDID; throws as ReadDisplay.
NamedDisplay ParseDisplay(const std::string& file, const std::string& text);

// True when `text` is a display's EDID (LooksLikeEdid) rather than a settings file.
bool IsEdidText(const std::string& text);

}  // namespace cli
