// The help texts: the program's, a command group's ("edid") and one command's.
#pragma once

#include <string>

#include "cli/Commands.h"

namespace cli {

std::string ProgramHelp();
// The commands whose names start with `group` ("edid" lists edid show, save, ...).
std::string GroupHelp(const std::string& group);
std::string CommandHelp(const Command& command);

}  // namespace cli
