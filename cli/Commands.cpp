#include "cli/Commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

#include "cli/EdidDecode.h"
#include "cli/Failure.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "cli/SettingsFile.h"
#include "edid/CtaEdid.h"
#include "edid/PortEdidConfig.h"
#include "protocol/CommandFrame.h"
#include "protocol/EdidCommands.h"
#include "protocol/ReplyActions.h"
#include "serial/PortNames.h"

namespace cli {
namespace {

constexpr unsigned kListedPorts = 24;

[[noreturn]] void UsageError(const std::string& message) {
    throw Failure(kExitUsage, message, true);
}

// An output or input number 1..4.
int ParseNumber(const std::string& text, const char* what) {
    if (text.size() != 1 || text[0] < '1' || text[0] > '4')
        UsageError(std::string(what) + " must be 1 to 4, not '" + text + "'");
    return text[0] - '0';
}

std::string PortName(const Invocation& invocation) {
    if (!invocation.port.empty())
        return invocation.port;
    const char* port = std::getenv("KORVEX_PORT");
    return port != nullptr && *port != '\0' ? port : "COM1";
}

Session OpenSession(const Invocation& invocation) {
    return Session(PortName(invocation), invocation.timeoutMs, invocation.verbose);
}

void RunPorts(const Invocation& invocation, const std::vector<std::string>& /*operands*/) {
    std::vector<std::string> devices = serial::DescribePorts(kListedPorts);
    for (std::string& device : devices) {
        if (device == "no device")
            device.clear();
    }
    Print(PortsResult(devices), invocation.json);
}

void RunRoutes(const Invocation& invocation, const std::vector<std::string>& /*operands*/) {
    Session session = OpenSession(invocation);
    session.Exchange("routes", QueryAllRoutesCommand().c_str(), ReplyKind::RouteAll);
    Print(RoutesResult(g_nRoute), invocation.json);
}

void RunRoute(const Invocation& invocation, const std::vector<std::string>& operands) {
    if (operands.size() % 2 != 0)
        UsageError("OUT and IN come in pairs");
    std::vector<std::pair<int, int>> routes;
    for (std::size_t i = 0; i < operands.size(); i += 2)
        routes.emplace_back(ParseNumber(operands[i], "OUT"), ParseNumber(operands[i + 1], "IN"));
    Session session = OpenSession(invocation);
    for (const auto& [output, input] : routes) {
        const std::string what = "route " + std::to_string(output) + " " + std::to_string(input);
        session.Exchange(what, RouteCommand(output - 1, input - 1).c_str(), ReplyKind::AckDone);
    }
    Print(RoutesSetResult(routes), invocation.json);
}

// Asks the switch for an input's settings; they land in g_PortCfg.
const PortEdidConfig& ReadSettings(Session& session, const std::string& what, int input) {
    session.Exchange(what, QueryEdidCommand(input - 1).c_str(), ReplyKind::EdidSettings, input - 1);
    return g_PortCfg[input - 1];
}

void RunEdidShow(const Invocation& invocation, const std::vector<std::string>& operands) {
    const int input = ParseNumber(operands[0], "INPUT");
    Session session = OpenSession(invocation);
    const PortEdidConfig& config = ReadSettings(session, "edid show " + operands[0], input);
    Print(EdidResult(input, config, ""), invocation.json);
}

// A file written whole or not at all: the text goes to a temporary file beside it, made before
// the switch is asked, which replaces the file only at the end.
class FileReplacement {
public:
    explicit FileReplacement(const std::string& path)
        : m_path(path), m_temporary(path + ".XXXXXX") {
        const int fd = mkstemp(m_temporary.data());
        if (fd < 0)
            throw Failure(kExitUsage, "cannot write " + path + ": " + std::strerror(errno));
        close(fd);
    }
    ~FileReplacement() {
        if (!m_bDone)
            unlink(m_temporary.c_str());
    }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    void Commit(const std::string& text) {
        std::ofstream out(m_temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        // mkstemp makes the file private; a settings file is an ordinary document.
        const mode_t mask = umask(0);
        umask(mask);
        if (!out || chmod(m_temporary.c_str(), 0666 & ~mask) != 0 ||
            rename(m_temporary.c_str(), m_path.c_str()) != 0)
            throw Failure(kExitUsage, "cannot write " + m_path + ": " + std::strerror(errno));
        m_bDone = true;
    }

private:
    std::string m_path;
    std::string m_temporary;
    bool m_bDone = false;
};

void RunEdidSave(const Invocation& invocation, const std::vector<std::string>& operands) {
    const int input = ParseNumber(operands[0], "INPUT");
    const std::string& file = operands[1];
    FileReplacement replacement(file);
    Session session = OpenSession(invocation);
    const PortEdidConfig& config = ReadSettings(session, "edid save " + operands[0], input);
    replacement.Commit(SettingsFileText(config));
    Print(EdidResult(input, config, "saved to " + file, file), invocation.json);
}

PortEdidConfig ReadSettingsFile(const std::string& file) {
    std::stringstream text;
    if (file == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw Failure(kExitUsage, "cannot read " + file + ": " + std::strerror(errno));
        text << in.rdbuf();
    }
    PortEdidConfig config{};
    if (const std::string error = ParseSettings(text.str(), config); !error.empty())
        throw Failure(kExitUsage, (file == "-" ? "standard input" : file) + ":" + error);
    return config;
}

void RunEdidApply(const Invocation& invocation, const std::vector<std::string>& operands) {
    const int input = ParseNumber(operands[0], "INPUT");
    const PortEdidConfig config = ReadSettingsFile(operands[1]);
    Session session = OpenSession(invocation);
    session.Exchange("edid apply " + operands[0], ApplyEdidCommand(config, input - 1).c_str(),
                     ReplyKind::AckDone);
    Print(EdidResult(input, config, "applied"), invocation.json);
}

void RunEdidDefault(const Invocation& invocation, const std::vector<std::string>& operands) {
    const int input = ParseNumber(operands[0], "INPUT");
    const std::string what = "edid default " + operands[0];
    Session session = OpenSession(invocation);
    // As the window's "Default Setting": the input keeps its mode and copy source.
    PortEdidConfig config = ReadSettings(session, what, input);
    LoadDefaultEdid(config);
    session.Exchange(what, ApplyEdidCommand(config, input - 1).c_str(), ReplyKind::AckDone);
    Print(EdidResult(input, config, "default settings applied"), invocation.json);
}

const char* ModeName(std::int32_t mode) {
    switch (mode) {
        case 0:
            return "DIP mode";
        case 1:
            return "copy mode (\"Copy From TV\")";
        default:
            return nullptr;
    }
}

void RunEdidCta(const Invocation& invocation, const std::vector<std::string>& operands) {
    const std::string& source = operands[0];
    const std::string what = "edid cta " + source;
    const bool fromSwitch = source.size() == 1 && source[0] >= '1' && source[0] <= '4';
    PortEdidConfig config{};
    if (fromSwitch) {
        Session session = OpenSession(invocation);
        config = ReadSettings(session, what, source[0] - '0');
    } else {
        config = ReadSettingsFile(source);
    }
    const std::optional<CtaEdid> edid = EncodeCtaEdid(config);
    if (!edid) {
        const char* mode = ModeName(config.nEdidMode);
        throw Failure(kExitSwitch,
                      what + ": the set is in " +
                          (mode != nullptr ? mode : "mode " + std::to_string(config.nEdidMode)) +
                          "; only \"PC Set EDID Mode\" has a composed EDID");
    }
    const std::string hex = CtaEdidHex(*edid);
    Print(CtaEdidResult(source, hex, invocation.decode ? RunEdidDecode(hex) : std::string()),
          invocation.json);
}

constexpr Command kCommands[] = {
    {"ports", "", "COM1..COM24 and the device each stands for",
     "Lists the port names that --port and KORVEX_PORT accept and the device each stands for\n"
     "now (KORVEX_COMn, else the n-th serial device present). Opens nothing.\n",
     0, 0, false, RunPorts},
    {"routes", "", "read the four routes (\"SR 04 L\")",
     "Asks the switch for all four routes and prints the input of each output.\n"
     "JSON: {\"routes\":{\"1\":IN,\"2\":IN,\"3\":IN,\"4\":IN}}.\n",
     0, 0, false, RunRoutes},
    {"route", "OUT IN [OUT IN ...]", "set routes, each acknowledged in turn",
     "Puts input IN on output OUT (both 1..4), pair by pair; each pair is sent when the\n"
     "switch has acknowledged the one before. \"route 1 3 2 3\" puts input 3 on outputs 1 and 2.\n"
     "JSON: {\"routes\":{\"OUT\":IN,...}} with the routes set.\n",
     2, 8, false, RunRoute},
    {"edid show", "INPUT", "read one input's EDID settings and print them",
     "Asks the switch for the EDID settings of input INPUT (1..4) and prints them.\n"
     "JSON: {\"input\":INPUT,\"edid\":SETTINGS}, SETTINGS as in a settings file.\n",
     1, 1, false, RunEdidShow},
    {"edid save", "INPUT FILE", "the same, written to a JSON file",
     "Asks the switch for the EDID settings of input INPUT (1..4) and writes them to FILE\n"
     "as a settings file (see korvexctl(1)); FILE is replaced only when they have come.\n",
     2, 2, false, RunEdidSave},
    {"edid apply", "INPUT FILE|-", "write settings from JSON (the apply command)",
     "Reads a settings file (\"-\": standard input), checks every member, and only then\n"
     "writes the settings to input INPUT (1..4) and waits for the acknowledgement.\n"
     "A bad file ends with status 2 and a line naming the member; nothing is sent.\n",
     2, 2, false, RunEdidApply},
    {"edid default", "INPUT", "write the default set",
     "Writes the default EDID settings to input INPUT (1..4), as the window's \"Default\n"
     "Setting\" and \"Apply\" do: the input's mode and copy source are read and kept.\n",
     1, 1, false, RunEdidDefault},
    {"edid cta", "INPUT|FILE", "the settings as a CTA-861 EDID (base + extension), hex",
     "Prints the EDID that a source would see for a composed set (\"PC Set EDID Mode\"): an\n"
     "EDID 1.3 base block and a CTA-861 extension, as hex that edid-decode and other EDID\n"
     "tools read. INPUT (1..4) reads the input's settings from the switch; FILE (\"-\":\n"
     "standard input) is a settings file. A set in DIP or copy mode has no composed EDID:\n"
     "status 1. --decode adds edid-decode's view (Debian package edid-decode).\n"
     "JSON: {\"source\":INPUT|FILE,\"edid\":HEX[,\"decoded\":TEXT]}.\n",
     1, 1, true, RunEdidCta},
};

std::size_t NameWords(const char* name) {
    std::size_t words = 1;
    for (const char* at = name; *at != '\0'; ++at)
        words += *at == ' ';
    return words;
}

}  // namespace

std::span<const Command> Commands() {
    return kCommands;
}

const Command* FindCommand(const std::vector<std::string>& words, std::size_t& nameWords) {
    for (const Command& command : kCommands) {
        const std::size_t count = NameWords(command.name);
        if (words.size() < count)
            continue;
        std::string joined;
        for (std::size_t i = 0; i < count; ++i)
            joined += (i == 0 ? "" : " ") + words[i];
        if (joined == command.name) {
            nameWords = count;
            return &command;
        }
    }
    nameWords = 0;
    return nullptr;
}

std::string UsageLine(const Command& command) {
    std::string line = std::string("Usage: korvexctl [OPTIONS] ") + command.name;
    if (*command.operands != '\0')
        line += std::string(" ") + command.operands;
    return line;
}

std::string ProgramHelp() {
    std::string text =
        "Usage: korvexctl [OPTIONS] COMMAND [ARGUMENTS]\n"
        "Drives a KORVEX 4x4 HDMI matrix switch from scripts, cron and home automation.\n"
        "\n"
        "Commands:\n";
    for (const Command& command : kCommands) {
        std::string left = std::string(command.name) + " " + command.operands;
        left.resize(std::max<std::size_t>(left.size() + 1, 28), ' ');
        text += "  " + left + command.summary + "\n";
    }
    text +=
        "\n"
        "Options:\n"
        "  --port PORT     COMn, a device path, tcp://HOST:PORT or rfc2217://HOST:PORT\n"
        "                  (default: $KORVEX_PORT, else COM1)\n"
        "  --timeout MS    wait at most MS milliseconds for each answer (default 8000)\n"
        "  --json          print one JSON document instead of lines\n"
        "  --verbose       show on standard error what is sent and received\n"
        "  --decode        edid cta: also show edid-decode's view of the EDID\n"
        "  --help          show this help; COMMAND --help shows the command's\n"
        "  --version       show the version\n"
        "\n"
        "Exit status: 0 done; 1 the switch did not answer in time or refused; 2 bad\n"
        "arguments or settings file (nothing sent); 3 the port could not be opened or failed.\n";
    return text;
}

std::string CommandHelp(const Command& command) {
    std::string summary = command.summary;
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    return UsageLine(command) + "\n" + summary + ".\n\n" + command.details +
           "\nOptions: --port PORT, --timeout MS, --json, --verbose (see korvexctl --help).\n";
}

}  // namespace cli
