// The commands of korvexctl: one table row each, with the words that name it, its operands, its
// help and the job that runs it. A new command is one more row.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/Arguments.h"

namespace cli {

// The options that only some commands take.
enum CommandOption : unsigned {
    kDecodeOption = 1,  // --decode
    kOutputOption = 2,  // -o, --output
    kBinOption = 4,     // --bin
};

struct Command {
    const char* name;      // one or more words: "routes", "edid show"
    const char* operands;  // as the usage line shows them
    const char* summary;   // one line for the command list
    const char* details;   // the rest of its --help
    std::size_t minOperands;
    std::size_t maxOperands;
    unsigned options;  // the CommandOptions it takes
    // Checks the operands and sends nothing until they are all right; throws Failure.
    void (*run)(const Invocation& invocation, const std::vector<std::string>& operands);
};

std::span<const Command> Commands();

// The command named by the first words, and how many words its name took (0: none matches).
const Command* FindCommand(const std::vector<std::string>& words, std::size_t& nameWords);
// True when `word` starts the name of a command of several words ("edid" of "edid show").
bool IsCommandGroup(const std::string& word);

// "Usage: korvexctl [OPTIONS] route OUT IN [OUT IN ...]".
std::string UsageLine(const Command& command);

}  // namespace cli
