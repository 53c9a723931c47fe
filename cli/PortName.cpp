/*
 * A --port value wins over KORVEX_PORT, and a variable that is unset or empty falls through to
 * COM1.
 */
#include "cli/PortName.h"

#include <cstdlib>

namespace cli {

std::string PortName(const Invocation& invocation) {
    if (!invocation.port.empty())
        return invocation.port;
    const char* port = std::getenv("KORVEX_PORT");
    return port != nullptr && *port != '\0' ? port : "COM1";
}

}  // namespace cli
