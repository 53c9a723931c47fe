/*
 * Assembles the help texts around the command table, so that a command added there is listed
 * without a change here. CommandLines formats the table's entries whose names begin with a prefix:
 * ProgramHelp passes an empty one to get them all, GroupHelp the group's name. CommandHelp renders
 * a single entry from its usage line, summary and details.
 */
#include "cli/Help.h"

#include <algorithm>
#include <cctype>

namespace cli {
namespace {

// The command list: one line each, the usage beside the summary.
std::string CommandLines(const std::string& prefix) {
    std::string text;
    for (const Command& command : Commands()) {
        if (!std::string(command.name).starts_with(prefix))
            continue;
        std::string left = std::string(command.name) + " " + command.operands;
        // Pads to 28 characters, or to one space past a longer text, so the summary never touches
        // the operands: 15 characters grow to 28, and 30 grow to 31. The template argument is
        // needed because size() and 28 differ in type.
        left.resize(std::max<std::size_t>(left.size() + 1, 28), ' ');
        text += "  " + left + command.summary + "\n";
    }
    return text;
}

}  // namespace

std::string ProgramHelp() {
    // The default timeout comes from its constant; the other defaults and the exit codes are plain
    // text and must be changed by hand along with the code behind them.
    return "Usage: korvexctl [OPTIONS] COMMAND [ARGUMENTS]\n"
           "Drives a KORVEX 4x4 HDMI matrix switch from scripts, cron and home automation.\n"
           "\n"
           "Commands:\n" +
           CommandLines("") +
           "\n"
           "Options:\n"
           "  --port PORT     COMn, a device path, tcp://HOST:PORT or rfc2217://HOST:PORT\n"
           "                  (default: $KORVEX_PORT, else COM1)\n"
           "  --timeout MS    wait at most MS milliseconds for each answer (default " +
           std::to_string(kDefaultTimeoutMs) +
           ")\n"
           "  --json          print one JSON document instead of lines\n"
           "  -v, --verbose   show on standard error what is sent and received\n"
           "  --decode        edid cta: also show edid-decode's view of the EDID\n"
           "  --bin FILE      edid cta: write the EDID's bytes to FILE (\"-\": standard output)\n"
           "  -o FILE         edid match: write the settings file to FILE\n"
           "  --mqtt URL      fleet, group: the broker, mqtt://HOST[:PORT] or mqtts://HOST[:PORT]\n"
           "  --mqtt-cafile FILE, --mqtt-user USER, --mqtt-password-file FILE\n"
           "                  its certificate authorities (mqtts) and account, as korvexd's\n"
           "  --prefix P      fleet, group: the rooms' topic prefix (default korvex)\n"
           "  --group-prefix P  group: where group commands go (default korvex/groups)\n"
           "  --watch         fleet: go on with a line per change\n"
           "  --wait S        group: wait at most S seconds for the answers (default 5)\n"
           "  --expiry S      group: the broker drops the command after S seconds (default 60)\n"
           "  -h, --help      show this help; COMMAND --help shows the command's\n"
           "  --version       show the version\n"
           "\n"
           "Exit status: 0 done; 1 the switch did not answer in time or refused; 2 bad\n"
           "arguments, settings or EDID file (nothing sent); 3 the port or the broker could not\n"
           "be opened or reached, or failed.\n";
}

// The space added to the group's name ends the match at a whole word: "edid " lists "edid show"
// but would not list a command called "edidx".
std::string GroupHelp(const std::string& group) {
    return "Usage: korvexctl [OPTIONS] " + group + " COMMAND [ARGUMENTS]\n\nCommands:\n" +
           CommandLines(group + " ") + "\nkorvexctl " + group +
           " COMMAND --help shows a command's help; korvexctl --help the options.\n";
}

std::string CommandHelp(const Command& command) {
    // A copy, because the table's own text goes unchanged into the command list; here it becomes a
    // sentence, with a capital and a full stop.
    std::string summary = command.summary;
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char first.
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    return UsageLine(command) + "\n" + summary + ".\n\n" + command.details +
           "\nOptions: --port PORT, --timeout MS, --json, --verbose (see korvexctl --help).\n";
}

}  // namespace cli
