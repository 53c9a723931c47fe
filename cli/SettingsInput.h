// Settings files as korvexctl reads them: from a path or, for "-", standard input.
#pragma once

#include <string>

#include "edid/PortEdidConfig.h"

namespace cli {

// The record a settings file describes. Throws Failure (kExitUsage) naming the file and the
// line and member at fault, or why it could not be read.
PortEdidConfig ReadSettingsFile(const std::string& file);

}  // namespace cli
