/*
 * Each builder here fills both forms of a Result together, lines in `plain` and a document in
 * `json`, so that Print only has to pick one and write it to standard output. Numbers arrive in
 * two bases: RoutesResult and EdidSettingsLines add 1 to stored 0-based values, while
 * RoutesSetResult and EdidResult are given 1-based ones and print them unchanged.
 * EdidSettingsLines builds the lines that EdidResult puts under its heading. Notes go to standard
 * error through PrintNotes, which keeps them out of piped output.
 */
#include "cli/Output.h"

#include <cstdio>
#include <iterator>
#include <optional>

#include "edid/EdidCaptions.h"
#include "edidjson/MatchJson.h"
#include "edidjson/SettingsJson.h"

namespace cli {
namespace {

// The number a record field stands for when no name exists for it.
template <std::size_t N>
std::string NameOr(const char* const (&names)[N], std::int32_t value) {
    // The range check guards the array index, negatives included. With three names, 2 gives the
    // third name, while 3 and -1 come out as "3" and "-1".
    return value >= 0 && value < static_cast<std::int32_t>(N) ? names[value]
                                                              : std::to_string(value);
}

// Each table entry pairs a caption with a pointer to a member of the record, so one loop serves
// any group of on/off fields. Captions appear in table order with single spaces between them, and
// "none" stands for a group with nothing set.
std::string Flags(const CaptionedFlag* table, std::size_t count, const PortEdidConfig& config) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (config.*table[i].field != 0)
            text += (text.empty() ? "" : " ") + std::string(table[i].caption);
    }
    return text.empty() ? "none" : text;
}

const char* YesNo(std::int32_t flag) {
    return flag != 0 ? "yes" : "no";
}

}  // namespace

Result CtaEdidResult(const std::string& source, const std::string& hex,
                     const std::string& decoded) {
    Result result;
    result.plain = hex + (decoded.empty() ? "" : "\n" + decoded);
    std::string bytes;
    // The hex is laid out in lines for reading; JSON gets the digits as one unbroken string, so
    // "00 FF\n" becomes "00FF".
    for (char ch : hex) {
        if (ch != ' ' && ch != '\n')
            bytes += ch;
    }
    result.json["source"] = source;
    result.json["edid"] = bytes;
    if (!decoded.empty())
        result.json["decoded"] = decoded;
    return result;
}

// The JSON text needs a line end added here, but `plain` already carries its own, which is why it
// goes through fputs. An empty `plain` prints nothing at all.
void Print(const Result& result, bool json) {
    if (json)
        std::printf("%s\n", edidjson::CompactJson(result.json).c_str());
    else
        std::fputs(result.plain.c_str(), stdout);
}

Result PortsResult(const std::vector<std::string>& devices) {
    // Starting from an object value makes an empty result print as {} rather than null.
    Result result{{}, Json::Value(Json::objectValue)};
    Json::Value& ports = result.json["ports"] = Json::Value(Json::objectValue);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string name = "COM" + std::to_string(i + 1);
        // Two spaces after COM1 to COM9 and one after COM10 onwards make the device column start
        // at the same place.
        result.plain += name + (name.size() < 5 ? "  " : " ") +
                        (devices[i].empty() ? "no device" : devices[i]) + "\n";
        // A port without a device stays in the document as null, so a program sees every port that
        // was looked at.
        ports[name] = devices[i].empty() ? Json::Value() : Json::Value(devices[i]);
    }
    return result;
}

Result RoutesResult(const edidjson::Routes& routes) {
    Result result{{}, Json::Value(Json::objectValue)};
    result.json["routes"] = edidjson::RoutesJson(routes);
    for (std::size_t output = 0; output < routes.size(); ++output) {
        const std::optional<std::int32_t>& input = routes[output];
        // A stored input of 2 on the first output reads "Output 1: Input 3". The optional is
        // tested before it is read, as an unknown route holds no value.
        result.plain += "Output " + std::to_string(output + 1) + ": " +
                        (input ? "Input " + std::to_string(*input + 1) : std::string("unknown")) +
                        "\n";
    }
    return result;
}

// An output given twice gets two lines but one JSON member, which keeps the later input: (1, 2)
// then (1, 3) ends as "1": 3.
Result RoutesSetResult(const std::vector<std::pair<int, int>>& routes) {
    Result result{{}, Json::Value(Json::objectValue)};
    Json::Value& json = result.json["routes"] = Json::Value(Json::objectValue);
    for (const auto& [output, input] : routes) {
        result.plain +=
            "Output " + std::to_string(output) + ": Input " + std::to_string(input) + " (set)\n";
        json[std::to_string(output)] = input;
    }
    return result;
}

Result EdidResult(int input, const PortEdidConfig& config, const std::string& done,
                  const std::string& file) {
    Result result{{}, Json::Value(Json::objectValue)};
    result.json["input"] = input;
    if (!file.empty())
        result.json["file"] = file;
    result.json["edid"] = edidjson::SettingsToJson(config);
    result.plain = "Input " + std::to_string(input) + (done.empty() ? "" : ": " + done) + "\n" +
                   EdidSettingsLines(config);
    return result;
}

Result MatchResult(const EdidMatch& match, const std::string& file) {
    // The JSON form holds the whole match whether or not a file was written; only the plain form
    // depends on `file`.
    Result result{{}, edidjson::MatchToJson(match)};
    if (file.empty())
        result.plain = edidjson::SettingsFileText(match.settings);
    else
        result.json["file"] = file;
    return result;
}

Result DisplaysResult(const std::vector<ListedDisplay>& displays) {
    Result result{{}, Json::Value(Json::objectValue)};
    Json::Value& list = result.json["displays"] = Json::Value(Json::arrayValue);
    for (const ListedDisplay& display : displays) {
        Json::Value entry(Json::objectValue);
        entry["connector"] = display.connector;
        entry["bytes"] = static_cast<Json::UInt64>(display.bytes);
        std::string line = display.connector + "  ";
        // An entry has either "name" and "serial" or "fault", so the presence of "fault" tells a
        // program which kind it is reading. The byte count is given in both cases.
        if (display.fault.empty()) {
            entry["name"] = display.name;
            entry["serial"] = display.serial;
            line += (display.name.empty() ? "(no name)" : display.name) +
                    (display.serial.empty() ? "" : "  serial " + display.serial);
        } else {
            entry["fault"] = display.fault;
            line += "(" + display.fault + ")";
        }
        result.plain += line + "  " + std::to_string(display.bytes) + " bytes\n";
        list.append(entry);
    }
    // Only the lines need a sentence for this case; in JSON the empty array says it.
    if (displays.empty())
        result.plain = "no display with an EDID\n";
    return result;
}

void PrintNotes(const std::vector<std::string>& notes) {
    for (const std::string& note : notes)
        std::fprintf(stderr, "%s\n", note.c_str());
}

std::string EdidSettingsLines(const PortEdidConfig& config) {
    std::string text;
    // ModeName gives null for a mode without a name, and the raw number is shown instead.
    const char* mode = edidjson::ModeName(config.nEdidMode);
    text += "  Mode:        " + (mode != nullptr ? mode : std::to_string(config.nEdidMode)) + "\n";
    text += "  Copy source: TV " + std::to_string(config.nCopyTv + 1) + "\n";
    text += "  Video:       " + Flags(kVideoFormats, std::size(kVideoFormats), config) + "\n";
    std::string deep;
    for (const DeepColour& colour : kDeepColours) {
        if (config.*colour.field != 0)
            deep += (deep.empty() ? "" : " ") + std::to_string(colour.bits) + "Bit";
    }
    text += "  Deep colour: " + (deep.empty() ? std::string("none") : deep) + "\n";
    text += std::string("  YCbCr:       4:4:4 ") + YesNo(config.bYcbcr444) + ", 4:2:2 " +
            YesNo(config.bYcbcr422) + "\n";
    text += std::string("  3D:          ") + YesNo(config.b3D) + "\n";
    text += std::string("  DVI:         ") + YesNo(config.bDvi) + "\n";
    // Slots count from 1 for the reader and for rate.field, while the arrays count from 0. A slot
    // with format 0 is skipped without renumbering the others, so if slot 1 is off the first line
    // reads "Audio 2".
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        const std::int32_t format = config.nAudioFormat[slot - 1];
        if (format == 0)
            continue;
        std::string rates;
        for (const SampleRate& rate : kSampleRates) {
            if (EdidField(config, rate.field(slot)) != 0)
                rates += (rates.empty() ? "" : " ") + std::string(rate.text);
        }
        // The record stores one less than the channel count, so a stored 1 prints "2 channels".
        // The kHz unit is added only when there is a rate for it to follow.
        text += "  Audio " + std::to_string(slot) + ":     " + NameOr(kAudioFormatNames, format) +
                ", " + std::to_string(config.nAudioChannels[slot - 1] + 1) + " channels, " +
                (rates.empty() ? std::string("no rate") : rates + " kHz") + "\n";
    }
    text += "  Speakers:    " + Flags(kSpeakers, std::size(kSpeakers), config) + "\n";
    return text;
}

}  // namespace cli
