// The command line of korvex-switch-sim.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "tools/switch_sim/SwitchModel.h"

namespace switch_sim {

struct Options {
    std::string linkPath;  // empty: print the slave path instead
    AckMode ack = AckMode::kAck;
    std::chrono::milliseconds delay{0};
    int paceBaud = 0;                               // 0: unpaced
    std::chrono::milliseconds frontPanelPeriod{0};  // 0: no front-panel changes
    bool noise = false;
    std::size_t floodBytes = 0;  // 0: no flood
    std::string logPath;         // empty: standard error
};

struct HelpRequested {};

// An error is one line without the program name.
struct OptionError {
    std::string message;
};

std::variant<Options, HelpRequested, OptionError> ParseOptions(
    const std::vector<std::string>& arguments);

std::string Usage();

}  // namespace switch_sim
