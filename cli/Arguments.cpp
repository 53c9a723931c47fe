/*
 * Turns the argument list into an Invocation in one pass from left to right, or throws Failure at
 * the first argument that does not fit. Each argument is either a word, kept in order, or an
 * option, which is split into a name and an optional value before anything is stored. Two tables
 * map option names straight to the fields they fill, and the remaining options are handled one by
 * one. A repeated option overwrites its earlier value. Whether the words make a valid command is
 * not checked.
 */
#include "cli/Arguments.h"

#include <charconv>
#include <map>
#include <optional>

#include "cli/Failure.h"

namespace cli {
namespace {

// One hour.
constexpr int kMaxTimeoutMs = 3'600'000;

[[noreturn]] void Malformed(const std::string& message) {
    throw Failure(kExitUsage, message, UsageHint::kProgram);
}

// One day.
constexpr int kMaxSeconds = 86'400;

// The whole text has to be a number: "10s" stops before the s and fails, as do an empty text, a
// leading space or plus sign, and a number too big for int. One that is merely out of range is
// still written to value, so value counts only when this returns true.
bool ParseBounded(const std::string& text, int& value, int most) {
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && at == end && value >= 1 && value <= most;
}

void ParseSeconds(const std::string& name, const std::string& text, int& value) {
    if (!ParseBounded(text, value, kMaxSeconds))
        Malformed(name + " needs seconds from 1 to " + std::to_string(kMaxSeconds) + ", not '" +
                  text + "'");
}

}  // namespace

Invocation ParseArguments(const std::vector<std::string>& arguments) {
    Invocation invocation;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // The size test also keeps an empty argument as a word, and guards the look at
        // argument[0].
        const std::string& argument = arguments[i];
        // "-" is an operand: standard input.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            invocation.words.push_back(argument);
            continue;
        }
        // Only the first "--" is dropped; a later one is caught by the test above and kept as a
        // word.
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::optional<std::string> value;
        // Splits at the first equals sign, so "--prefix=a=b" gives the value "a=b". Short options
        // are not split.
        if (const std::size_t eq = argument.find('=');
            argument.starts_with("--") && eq != 0 && eq != std::string::npos) {
            name = argument.substr(0, eq);
            value = argument.substr(eq + 1);
        }
        if (name == "-o")
            name = "--output";
        static const std::map<std::string, std::string Invocation::*> kTexts = {
            {"--mqtt", &Invocation::mqtt},
            {"--mqtt-cafile", &Invocation::mqttCaFile},
            {"--mqtt-user", &Invocation::mqttUser},
            {"--mqtt-password-file", &Invocation::mqttPasswordFile},
            {"--prefix", &Invocation::prefix},
            {"--group-prefix", &Invocation::groupPrefix},
        };
        static const std::map<std::string, int Invocation::*> kSeconds = {
            {"--wait", &Invocation::waitSeconds},
            {"--expiry", &Invocation::expirySeconds},
        };
        const auto text = kTexts.find(name);
        const auto seconds = kSeconds.find(name);
        // An option whose branch below reads *value has to be listed here or in a table; otherwise
        // value could be empty there.
        const bool takesValue = name == "--port" || name == "--timeout" || name == "--output" ||
                                name == "--bin" || text != kTexts.end() ||
                                seconds != kSeconds.end();
        if (!takesValue && value) {
            Malformed("option " + name + " takes no value");
        }
        if (takesValue && !value) {
            if (i + 1 >= arguments.size())
                Malformed("option " + name + " needs a value");
            // The next argument is taken as it stands, even with a leading dash, so "--output -"
            // works; moving i keeps it from being parsed again.
            value = arguments[++i];
        }
        if (text != kTexts.end()) {
            // An empty value can come from "--prefix=" or from an empty argument after the name.
            if (value->empty())
                Malformed(name + " needs a value");
            invocation.*(text->second) = *value;
        } else if (seconds != kSeconds.end()) {
            ParseSeconds(name, *value, invocation.*(seconds->second));
        } else if (name == "--port") {
            if (value->empty()) {
                Malformed("--port needs a port name");
            }
            invocation.port = *value;
        } else if (name == "--timeout") {
            if (!ParseBounded(*value, invocation.timeoutMs, kMaxTimeoutMs)) {
                Malformed("--timeout needs milliseconds from 1 to " +
                          std::to_string(kMaxTimeoutMs) + ", not '" + *value + "'");
            }
        } else if (name == "--output" || name == "--bin") {
            if (value->empty())
                Malformed(name + " needs a file name");
            (name == "--output" ? invocation.output : invocation.bin) = *value;
        } else if (name == "--json") {
            invocation.json = true;
        } else if (name == "--watch") {
            invocation.watch = true;
        } else if (name == "--decode") {
            invocation.decode = true;
        } else if (name == "--verbose" || name == "-v") {
            invocation.verbose = true;
        } else if (name == "--help" || name == "-h") {
            invocation.help = true;
        } else if (name == "--version") {
            invocation.version = true;
        } else {
            Malformed("unknown option '" + argument + "'");
        }
    }
    return invocation;
}

}  // namespace cli
