// The command line: global options wherever they stand (GNU style, "--" ends them), then the
// command's words. Parsing only; what the words mean is the command table's business.
#pragma once

#include <string>
#include <vector>

#include "protocol/Reply.h"

namespace cli {

inline constexpr int kDefaultTimeoutMs = kReplyTimeoutMs;

struct Invocation {
    std::string port;  // empty: KORVEX_PORT, else COM1
    int timeoutMs = kDefaultTimeoutMs;
    bool json = false;
    bool verbose = false;
    bool decode = false;  // edid cta: edid-decode's view after the hex
    std::string output;   // edid match -o: the settings file to write
    std::string bin;      // edid cta --bin: the file for the EDID's bytes, "-" standard output
    bool help = false;
    bool version = false;
    // fleet and group: the broker and where the rooms are on it.
    std::string mqtt;  // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; empty: not given
    std::string mqttCaFile;
    std::string mqttUser;
    std::string mqttPasswordFile;
    std::string prefix = "korvex";
    std::string groupPrefix = "korvex/groups";
    bool watch = false;              // fleet: go on with a line per change
    int waitSeconds = 5;             // group: how long the members have to answer
    int expirySeconds = 60;          // group: the command is dropped, not applied, once this old
    std::vector<std::string> words;  // the command and its operands
};

// The invocation. Throws Failure (kExitUsage) saying why the command line is malformed.
Invocation ParseArguments(const std::vector<std::string>& arguments);

}  // namespace cli
