/*
 * Holds the table that ties each command's words to its help text, operand limits, options and
 * job, and looks rows up in it. FindCommand matches the leading words of a command line to a row
 * and says how many of them were the name, so that the caller can tell where the operands begin.
 * IsCommandGroup recognises a first word that is incomplete by itself, and UsageLine builds its
 * text from the same row. The table is constant, so the pointers and the span handed out stay
 * valid for the whole run.
 */
#include "cli/Commands.h"

#include "cli/Jobs.h"

namespace cli {
namespace {

// After the four texts come the fewest and most operands, the options taken and the job. The
// limits count words only: route's 2 to 8 means one to four pairs, and group's 3 to 10 is a name,
// a verb and one to eight words more. They cannot say that pairs must be complete, so an odd count
// is left to the job, as GroupPayload does for group. Options are combined as bits: edid cta takes
// 1 | 4 = 5. No name here is the beginning of another, word for word, so the order of rows does
// not affect the lookup.
constexpr Command kCommands[] = {
    {"ports", "", "COM1..COM24 and the device each stands for",
     "Lists the port names that --port and KORVEX_PORT accept and the device each stands for\n"
     "now (KORVEX_COMn, else the n-th serial device present). Opens nothing.\n",
     0, 0, 0, RunPorts},
    {"routes", "", "read the four routes (\"SR 04 L\")",
     "Asks the switch for all four routes and prints the input of each output.\n"
     "JSON: {\"routes\":{\"1\":IN,\"2\":IN,\"3\":IN,\"4\":IN}}.\n",
     0, 0, 0, RunRoutes},
    {"route", "OUT IN [OUT IN ...]", "set routes, each acknowledged in turn",
     "Puts input IN on output OUT (both 1..4), pair by pair; each pair is sent when the\n"
     "switch has acknowledged the one before. \"route 1 3 2 3\" puts input 3 on outputs 1 and 2.\n"
     "JSON: {\"routes\":{\"OUT\":IN,...}} with the routes set.\n",
     2, 8, 0, RunRoute},
    {"edid show", "INPUT", "read one input's EDID settings and print them",
     "Asks the switch for the EDID settings of input INPUT (1..4) and prints them.\n"
     "JSON: {\"input\":INPUT,\"edid\":SETTINGS}, SETTINGS as in a settings file.\n",
     1, 1, 0, RunEdidShow},
    {"edid save", "INPUT FILE", "the same, written to a JSON file",
     "Asks the switch for the EDID settings of input INPUT (1..4) and writes them to FILE\n"
     "as a settings file (see korvexctl(1)); FILE is replaced only when they have come.\n",
     2, 2, 0, RunEdidSave},
    {"edid apply", "INPUT FILE|-", "write settings from JSON (the apply command)",
     "Reads a settings file (\"-\": standard input), checks every member, and only then\n"
     "writes the settings to input INPUT (1..4) and waits for the acknowledgement.\n"
     "A bad file ends with status 2 and a line naming the member; nothing is sent.\n"
     "FILE may be a display's EDID instead (or drm:CONNECTOR): it is matched as by\n"
     "\"edid match\", the notes go to standard error, and the set is applied.\n",
     2, 2, 0, RunEdidApply},
    {"edid default", "INPUT", "write the default set",
     "Writes the default EDID settings to input INPUT (1..4), as the window's \"Default\n"
     "Setting\" and \"Apply\" do: the input's mode and copy source are read and kept.\n",
     1, 1, 0, RunEdidDefault},
    {"edid cta", "INPUT|FILE", "the settings as a CTA-861 EDID (base + extension), hex",
     "Prints the EDID that a source would see for a composed set (\"PC Set EDID Mode\"): an\n"
     "EDID 1.3 base block and a CTA-861 extension, as hex that edid-decode and other EDID\n"
     "tools read. INPUT (1..4) reads the input's settings from the switch; FILE (\"-\":\n"
     "standard input) is a settings file. A set in DIP or copy mode has no composed EDID:\n"
     "status 1. --decode adds edid-decode's view (Debian package edid-decode); --bin FILE\n"
     "writes the EDID's 256 bytes to FILE (\"-\": standard output, instead of the hex).\n"
     "JSON: {\"source\":INPUT|FILE,\"edid\":HEX[,\"decoded\":TEXT]}.\n",
     1, 1, kDecodeOption | kBinOption, RunEdidCta},
    {"edid match", "FILE ...", "the settings that suit displays, from their EDIDs",
     "Reads the EDIDs of one or more displays (binary or hex as edid-decode prints it;\n"
     "\"-\": standard input; drm:CONNECTOR: a display on this computer, see \"edid\n"
     "displays\") and prints the settings file that offers what every one of them takes,\n"
     "within what the switch can compose. What they have that the set cannot carry, and\n"
     "what it offers that one lacks, is said on standard error, one note a line.\n"
     "-o FILE writes the settings file instead. A broken EDID ends with status 2 naming the\n"
     "file, the block and the byte. Nothing is sent to the switch.\n"
     "JSON: {\"settings\":SETTINGS,\"notes\":[LINE,...][,\"file\":FILE]}.\n",
     1, 16, kOutputOption, RunEdidMatch},
    {"edid displays", "", "the displays on this computer and their EDIDs",
     "Lists the connectors of /sys/class/drm (KORVEX_DRM_DIR stands for another folder) that\n"
     "hold a display's EDID: the connector, the name and serial the EDID gives, its size.\n"
     "\"edid match drm:CONNECTOR\" takes one of them. Opens no port.\n"
     "JSON: {\"displays\":[{\"connector\":C,\"name\":N,\"serial\":S,\"bytes\":B},...]}.\n",
     0, 0, 0, RunEdidDisplays},
    {"fleet", "", "every room on the MQTT broker: status, routes, locks",
     "Reads what the broker (--mqtt URL) holds of every korvexd under --prefix (default\n"
     "korvex): each room's area, name, online or offline with the reason, routes with the\n"
     "inputs' labels, locks and when it last changed, a line a room sorted by area and name.\n"
     "Needs no switch. --watch goes on with a line per change until interrupted.\n"
     "JSON: {\"rooms\":[{\"name\",\"area\",\"online\",\"reason\",\"routes\",\"locks\",\n"
     "\"changed\",\"version\",\"groups\",\"page\",\"started\"}]}; with --watch a room a line.\n",
     0, 0, 0, RunFleet},
    {"group", "NAME scene SCENE | NAME routes OUT IN ... | NAME locks OUT ACTION ...",
     "one command to every room of a group, with who did it",
     "Publishes the command once on --group-prefix/NAME/... (default korvex/groups) with an\n"
     "expiry (--expiry SECONDS, default 60: a room cut off meanwhile never applies it late),\n"
     "then waits up to --wait SECONDS (default 5) for each member's outcome. The members are\n"
     "the rooms whose info lists the group. ACTION is lock, unlock or force. Prints a line a\n"
     "room: done, refused or failed with the reason, offline, or no answer in time.\n"
     "Exit status 0 when every member did it, 1 otherwise.\n"
     "JSON: {\"group\",\"command\",\"rooms\":{\"NAME\":{\"outcome\",\"reason\"}}}, outcome\n"
     "\"silent\" for no answer.\n",
     3, 10, 0, RunGroup},
};

// Counts spaces and adds one, so "edid show" gives 2 and "fleet" gives 1. This needs names in the
// table to have exactly one space between words and none at the ends.
std::size_t NameWords(const char* name) {
    std::size_t words = 1;
    for (const char* at = name; *at != '\0'; ++at)
        words += *at == ' ';
    return words;
}

}  // namespace

// A view of the table itself, without a copy; its order is the order of the rows.
std::span<const Command> Commands() {
    return kCommands;
}

// Compares whole words, never parts of them: {"route", "1", "3"} finds route and not routes, and
// sets nameWords to 1, which is also the index of the first operand. For {"edid", "show", "2"} it
// is 2.
const Command* FindCommand(const std::vector<std::string>& words, std::size_t& nameWords) {
    for (const Command& command : kCommands) {
        const std::size_t count = NameWords(command.name);
        // Too few words for this name. The check also keeps the loop below from reading past the
        // end of `words`, so an empty command line simply matches nothing.
        if (words.size() < count)
            continue;
        // Joined with single spaces, the way the table writes names. Only as many words as the
        // name has are taken, so operands never take part in the comparison.
        std::string joined;
        for (std::size_t i = 0; i < count; ++i)
            joined += (i == 0 ? "" : " ") + words[i];
        if (joined == command.name) {
            nameWords = count;
            return &command;
        }
    }
    // Set on failure too, so the caller never reads a stale count. A lone "edid" ends up here, and
    // IsCommandGroup can then tell it from an unknown word.
    nameWords = 0;
    return nullptr;
}

// Despite its name this has nothing to do with the group command, for which it returns false,
// since that name is a single word.
bool IsCommandGroup(const std::string& word) {
    for (const Command& command : kCommands) {
        // The added space demands a complete first word with another after it: "edid" matches
        // "edid show", while "route" does not match "routes" and "edi" matches nothing.
        if (std::string(command.name).starts_with(word + " "))
            return true;
    }
    return false;
}

std::string UsageLine(const Command& command) {
    std::string line = std::string("Usage: korvexctl [OPTIONS] ") + command.name;
    // Commands without operands, such as ports, would otherwise get a trailing space.
    if (*command.operands != '\0')
        line += std::string(" ") + command.operands;
    return line;
}

}  // namespace cli
