// How korvexctl ends: each exit code means one thing, and a failure carries the one line that
// tells the user why.
#pragma once

#include <stdexcept>
#include <string>

namespace cli {

enum ExitCode : int {
    kExitDone = 0,
    kExitSwitch = 1,  // no acknowledgement or answer in time, or a refusal
    kExitUsage = 2,   // bad arguments or a bad settings file; nothing was sent
    kExitPort = 3,    // the port could not be opened, or it failed while in use
};

struct Failure : std::runtime_error {
    Failure(ExitCode exitCode, const std::string& message, bool showUsage = false)
        : std::runtime_error(message), code(exitCode), usage(showUsage) {}
    ExitCode code;
    bool usage;  // a malformed command line: the command's usage line follows the message
};

}  // namespace cli
