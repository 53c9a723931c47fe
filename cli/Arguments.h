// The command line: global options wherever they stand (GNU style, "--" ends them), then the
// command's words. Parsing only; what the words mean is the command table's business.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

inline constexpr int kDefaultTimeoutMs = 8000;

struct Invocation {
    std::string port;  // empty: KORVEX_PORT, else COM1
    int timeoutMs = kDefaultTimeoutMs;
    bool json = false;
    bool verbose = false;
    bool decode = false;  // edid cta: edid-decode's view after the hex
    bool help = false;
    bool version = false;
    std::vector<std::string> words;  // the command and its operands
};

// The invocation, or the reason it is malformed in `error`.
std::optional<Invocation> ParseArguments(const std::vector<std::string>& arguments,
                                         std::string& error);

}  // namespace cli
