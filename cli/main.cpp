// korvexctl: the switch from scripts, cron and home automation, without a display.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Failure.h"

namespace {

constexpr const char kProgramUsage[] =
    "Usage: korvexctl [OPTIONS] COMMAND [ARGUMENTS]  (korvexctl --help lists them)\n";

int UsageError(const std::string& message, const std::string& usage) {
    std::fprintf(stderr, "korvexctl: %s\n%s\n", message.c_str(), usage.c_str());
    return cli::kExitUsage;
}

// True when `word` starts the name of a command ("edid" of "edid show").
bool IsCommandGroup(const std::string& word) {
    for (const cli::Command& command : cli::Commands()) {
        if (std::string(command.name).starts_with(word + " "))
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    const std::optional<cli::Invocation> invocation = cli::ParseArguments(arguments, error);
    const std::string programUsage(kProgramUsage, sizeof kProgramUsage - 2);
    if (!invocation)
        return UsageError(error, programUsage);
    if (invocation->version) {
        std::printf("korvexctl %s\n", KORVEX_VERSION);
        return cli::kExitDone;
    }
    const std::vector<std::string>& words = invocation->words;
    std::size_t nameWords = 0;
    const cli::Command* command = cli::FindCommand(words, nameWords);
    if (command == nullptr) {
        if (invocation->help && (words.empty() || IsCommandGroup(words[0]))) {
            std::fputs(cli::ProgramHelp().c_str(), stdout);
            return cli::kExitDone;
        }
        if (words.empty())
            return UsageError("no command given", programUsage);
        if (IsCommandGroup(words[0]))
            return UsageError(words.size() == 1
                                  ? "'" + words[0] + "' needs a command after it"
                                  : "unknown command '" + words[0] + " " + words[1] + "'",
                              programUsage);
        return UsageError("unknown command '" + words[0] + "'", programUsage);
    }
    if (invocation->help) {
        std::fputs(cli::CommandHelp(*command).c_str(), stdout);
        return cli::kExitDone;
    }
    if (invocation->decode && !command->decodes)
        return UsageError(std::string("--decode is not an option of ") + command->name,
                          cli::UsageLine(*command));
    const std::vector<std::string> operands(words.begin() + static_cast<long>(nameWords),
                                            words.end());
    if (operands.size() < command->minOperands)
        return UsageError(std::string(command->name) + ": missing operand",
                          cli::UsageLine(*command));
    if (operands.size() > command->maxOperands)
        return UsageError(std::string(command->name) + ": too many operands",
                          cli::UsageLine(*command));
    try {
        command->run(*invocation, operands);
    } catch (const cli::Failure& failure) {
        std::fprintf(stderr, "korvexctl: %s\n", failure.what());
        if (failure.usage)
            std::fprintf(stderr, "%s\n", cli::UsageLine(*command).c_str());
        return failure.code;
    }
    return cli::kExitDone;
}
