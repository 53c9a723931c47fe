// korvexctl: the switch from scripts, cron and home automation, without a display.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Failure.h"
#include "cli/Help.h"

namespace {

// Turns the argument list into at most one command call and an exit code. main hands Run a null
// command pointer, which Run sets by reference after parsing, so the handlers in main can still
// name the command when a later step throws. Run answers version and help requests itself, and
// checks options and operand counts before it starts the command.
constexpr const char kProgramUsage[] =
    "Usage: korvexctl [OPTIONS] COMMAND [ARGUMENTS]  (korvexctl --help lists them)";

// Parses the command line and runs the command it names; every error is a Failure.
void Run(const std::vector<std::string>& arguments, const cli::Command*& command) {
    const cli::Invocation invocation = cli::ParseArguments(arguments);
    if (invocation.version) {
        std::printf("korvexctl %s\n", KORVEX_VERSION);
        return;
    }
    const std::vector<std::string>& words = invocation.words;
    // FindCommand sets this to the number of leading words that name the command; the operands
    // begin there. With a two-word name and three words in all, the only operand is words[2].
    std::size_t nameWords = 0;
    command = cli::FindCommand(words, nameWords);
    if (command == nullptr) {
        const bool group = !words.empty() && cli::IsCommandGroup(words[0]);
        // Help after an unknown first word does not stop here: it falls through to the error
        // below.
        if (invocation.help && (words.empty() || group)) {
            std::fputs((words.empty() ? cli::ProgramHelp() : cli::GroupHelp(words[0])).c_str(),
                       stdout);
            return;
        }
        // The order of these tests guards the indexing: words[0] is read only when words is not
        // empty, words[1] only when a group has a second word.
        std::string message;
        if (words.empty())
            message = "no command given";
        else if (group && words.size() == 1)
            message = "'" + words[0] + "' needs a command after it";
        else if (group)
            message = "unknown command '" + words[0] + " " + words[1] + "'";
        else
            message = "unknown command '" + words[0] + "'";
        throw cli::Failure(cli::kExitUsage, message, cli::UsageHint::kProgram);
    }
    // Comes before the option and operand checks, so help works without the operands the command
    // needs.
    if (invocation.help) {
        std::fputs(cli::CommandHelp(*command).c_str(), stdout);
        return;
    }
    // Each option is one bit in the command's options mask. An empty output or bin value counts as
    // not given.
    const struct {
        bool given;
        unsigned option;
        const char* name;
    } onlySome[] = {{invocation.decode, cli::kDecodeOption, "--decode"},
                    {!invocation.output.empty(), cli::kOutputOption, "-o"},
                    {!invocation.bin.empty(), cli::kBinOption, "--bin"}};
    for (const auto& option : onlySome) {
        if (option.given && (command->options & option.option) == 0)
            throw cli::Failure(cli::kExitUsage,
                               std::string(option.name) + " is not an option of " + command->name,
                               cli::UsageHint::kCommand);
    }
    const std::vector<std::string> operands(words.begin() + static_cast<long>(nameWords),
                                            words.end());
    // Both bounds are inclusive: a minimum of 1 and a maximum of 2 accept one or two operands.
    if (operands.size() < command->minOperands)
        throw cli::Failure(cli::kExitUsage, std::string(command->name) + ": missing operand",
                           cli::UsageHint::kCommand);
    if (operands.size() > command->maxOperands)
        throw cli::Failure(cli::kExitUsage, std::string(command->name) + ": too many operands",
                           cli::UsageHint::kCommand);
    command->run(invocation, operands);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const cli::Command* command = nullptr;
    try {
        Run(arguments, command);
    } catch (const cli::Failure& failure) {
        std::fprintf(stderr, "korvexctl: %s\n", failure.what());
        // While command is null, a kCommand hint prints no usage line.
        if (failure.hint == cli::UsageHint::kProgram)
            std::fprintf(stderr, "%s\n", kProgramUsage);
        else if (failure.hint == cli::UsageHint::kCommand && command != nullptr)
            std::fprintf(stderr, "%s\n", cli::UsageLine(*command).c_str());
        return failure.code;
    } catch (const std::exception& error) {
        // Nothing a library throws ends the program without a word: it fails the command that
        // met it like any other failure.
        const std::string name = command != nullptr ? std::string(command->name) + ": " : "";
        std::fprintf(stderr, "korvexctl: %s%s\n", name.c_str(), error.what());
        return cli::kExitSwitch;
    }
    // Version and help requests end here too.
    return cli::kExitDone;
}
