// Settings files as korvexctl reads them: from a path or, for "-", standard input.
#pragma once

#include <string>

#include "edid/PortEdidConfig.h"

namespace cli {

// The text of `file`, or of standard input for "-". Throws Failure (kExitUsage) saying why it
// cannot be read.
std::string ReadInputText(const std::string& file);

// How messages name `file`: the path, or "standard input".
std::string InputName(const std::string& file);

// The record a settings text describes. Throws Failure (kExitUsage) naming the file and the
// line and member at fault.
PortEdidConfig ParseSettingsText(const std::string& file, const std::string& text);

// The record a settings file describes: ParseSettingsText(file, ReadInputText(file)).
PortEdidConfig ReadSettingsFile(const std::string& file);

}  // namespace cli
