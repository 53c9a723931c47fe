// The port a command uses when --port names none.
#pragma once

#include <string>

#include "cli/Arguments.h"

namespace cli {

// --port, else KORVEX_PORT, else COM1.
std::string PortName(const Invocation& invocation);

}  // namespace cli
