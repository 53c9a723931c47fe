// How korvexctl ends: each exit code means one thing, and a failure carries the one line that
// tells the user why. Every error of korvexctl travels as a Failure, up to main.
#pragma once

#include <stdexcept>
#include <string>

namespace cli {

enum ExitCode : int {
    kExitDone = 0,
    kExitSwitch = 1,  // no acknowledgement or answer in time, or a refusal (of any room)
    kExitUsage = 2,   // bad arguments or a bad settings file; nothing was sent
    kExitPort = 3,    // the port or the broker could not be reached, or failed while in use
};

// What follows the message of a usage failure.
enum class UsageHint {
    kNone,
    kProgram,  // the program's usage line
    kCommand,  // the command's usage line
};

struct Failure : std::runtime_error {
    Failure(ExitCode exitCode, const std::string& message, UsageHint usageHint = UsageHint::kNone)
        : std::runtime_error(message), code(exitCode), hint(usageHint) {}
    ExitCode code;
    UsageHint hint;
};

}  // namespace cli
