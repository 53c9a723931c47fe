// What korvexctl prints on standard output: plain lines for people, or with --json one JSON
// document for programs. Outputs and inputs are numbered 1..4 in both, as on the window.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "edid/DisplayMatch.h"
#include "edid/PortEdidConfig.h"
#include "edidjson/RoutesJson.h"

namespace cli {

// One result in both forms; Print writes the one asked for.
struct Result {
    std::string plain;  // lines, each ending with a line end
    Json::Value json;
};
void Print(const Result& result, bool json);

// COM1..COMn and the device each stands for ("" for none).
Result PortsResult(const std::vector<std::string>& devices);
// The input (0-based, as stored) of each output, as the switch reported them: "unknown" in the
// lines and null in JSON for a route not known, as korvexd shows it.
Result RoutesResult(const edidjson::Routes& routes);
// Routes just set: (output, input) pairs, 1-based.
Result RoutesSetResult(const std::vector<std::pair<int, int>>& routes);
// An input's (1-based) EDID settings, with what was done with them: "" (shown), "saved to
// FILE", "applied".
Result EdidResult(int input, const PortEdidConfig& config, const std::string& done,
                  const std::string& file = {});

// A composed set's EDID as hex (16 bytes a line), from `source` (an input or a file), with
// edid-decode's view when `decoded` is not empty.
Result CtaEdidResult(const std::string& source, const std::string& hex, const std::string& decoded);

// The settings matched to displays: the settings file's text, or {"settings", "notes"} with
// "file" when it was written to `file`, and then no lines.
Result MatchResult(const EdidMatch& match, const std::string& file);

// A display connected to this computer, as "edid displays" lists it; `fault` is why its EDID
// cannot be read, "" when it can.
struct ListedDisplay {
    std::string connector;
    std::string name;
    std::string serial;
    std::size_t bytes;
    std::string fault;
};
Result DisplaysResult(const std::vector<ListedDisplay>& displays);

// Notes on standard error, one a line.
void PrintNotes(const std::vector<std::string>& notes);

// The settings in lines for people.
std::string EdidSettingsLines(const PortEdidConfig& config);

}  // namespace cli
