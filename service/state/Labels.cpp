/*
 * Reads the labels of inputs and outputs from JSON, writes them back, and says why a set cannot be
 * taken. Checking has two levels: ReadLabels refuses a document whose form or text is unusable,
 * while LabelsProblem adds blank labels, "None" and clashes between inputs, so a caller that needs
 * both runs it after ReadLabels. TextProblem serves both levels. Lengths and clashes are judged on
 * the trimmed text, but ReadLabels keeps labels as given. The checks that return a reason use ""
 * for no problem.
 */
#include "service/state/Labels.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "protocol/Digits.h"
#include "service/base/Json.h"

namespace service {
namespace {

constexpr std::size_t kPorts = 4;

// Spaces of every kind: a label of nothing else shows as nothing, and those before and after
// the text do not show.
constexpr std::string_view kSpaces[] = {" ",
                                        "\t",
                                        "\xC2\xA0",
                                        "\xE1\x9A\x80",
                                        "\xE2\x80\x80",
                                        "\xE2\x80\x81",
                                        "\xE2\x80\x82",
                                        "\xE2\x80\x83",
                                        "\xE2\x80\x84",
                                        "\xE2\x80\x85",
                                        "\xE2\x80\x86",
                                        "\xE2\x80\x87",
                                        "\xE2\x80\x88",
                                        "\xE2\x80\x89",
                                        "\xE2\x80\x8A",
                                        "\xE2\x80\x8B",
                                        "\xE2\x80\xA8",
                                        "\xE2\x80\xA9",
                                        "\xE2\x80\xAF",
                                        "\xE2\x81\x9F",
                                        "\xE3\x80\x80",
                                        "\xEF\xBB\xBF"};

// The space `text` starts (or ends) with, or "".
std::string_view SpaceAt(std::string_view text, bool end) {
    // The entries are whole UTF-8 characters, so a match takes no half of one away. An empty entry
    // among them would match any text and be taken for no space found, ending the trimming early.
    const auto space = std::find_if(
        std::begin(kSpaces), std::end(kSpaces),
        [&](std::string_view s) { return end ? text.ends_with(s) : text.starts_with(s); });
    return space == std::end(kSpaces) ? std::string_view() : *space;
}

bool IsBlank(std::string_view text) {
    return TrimmedLabel(text).empty();
}

// Why a label cannot be shown or stored, or "". Its length is that of the text it shows; one
// of spaces alone is blank (NameProblem), not too short.
std::string TextProblem(const std::string& text) {
    if (!IsCleanText(text))
        return "is not UTF-8 text without control characters";
    const std::string shown = TrimmedLabel(text);
    // "  " passes here, so ReadNames takes it and NameProblem calls it blank; "" goes on and is
    // refused for its length of 0.
    if (shown.empty() && !text.empty())
        return {};
    const std::size_t length = CharacterCount(shown);
    if (length == 0 || length > kMaxLabelLength)
        return "must be 1 to " + std::to_string(kMaxLabelLength) + " characters, not " +
               std::to_string(length);
    return {};
}

// Why one label cannot be taken, or "".
std::string NameProblem(const std::string& text) {
    if (std::string why = TextProblem(text); !why.empty())
        return why;
    // TextProblem has refused the empty text and let spaces alone through, so those are what is
    // caught here.
    if (IsBlank(text))
        return "is blank";
    // Home Assistant takes "None" for no choice at all.
    if (const std::string shown = TrimmedLabel(text); MeansNone(shown))
        return "\"" + shown + "\" stands for no input at all";
    return {};
}

// "the label of input 2 is blank"
std::string LabelRefused(std::string_view side, const std::string& number, const std::string& why) {
    return "the label of " + std::string(side) + " " + number + " " + why;
}

// "the label of input 2 \"1\" is the number of input 1"
std::string InputClash(std::size_t port, const std::string& text, const char* what,
                       std::size_t other, const char* tail) {
    return "the label of input " + std::to_string(port + 1) + " \"" + text + "\" is the " + what +
           " of input " + std::to_string(other + 1) + tail;
}

// Fills the places of the ports named and leaves the others as they were. `member` must be a
// plural in "s": the message drops its last character, "inputs" to "input".
void ReadNames(const Json::Value& value, const char* member, std::array<std::string, 4>& names) {
    if (!value.isObject())
        throw BadInput(std::string(member) + ": must be an object {\"1\": NAME, ...}");
    for (const std::string& key : value.getMemberNames()) {
        // 0 means no port; any other result indexes the four names as port - 1, so it must be 1 to
        // 4.
        const int port = PortNumberOf(key);
        if (port == 0)
            throw BadInput(std::string(member) + ": \"" + key + "\" is not 1 to 4");
        const Json::Value& name = value[key];
        if (!name.isString())
            throw BadInput(std::string(member) + "." + key + ": must be a text");
        names[port - 1] = name.asString();
        // What cannot be shown or stored is refused with the document; the other rules are
        // those of LabelsProblem.
        if (const std::string why = TextProblem(names[port - 1]); !why.empty())
            throw BadInput(
                LabelRefused(std::string_view(member, std::strlen(member) - 1), key, why));
    }
}

Json::Value NamesJson(const std::array<std::string, 4>& names) {
    Json::Value json(Json::objectValue);
    for (std::size_t i = 0; i < names.size(); ++i)
        json[std::to_string(i + 1)] = names[i];
    return json;
}

}  // namespace

bool MeansNone(std::string_view text) {
    // The length is compared first, so "none " does not match; NameProblem trims before asking.
    // The cast keeps bytes above 127 from reaching tolower as negative values, for which it is not
    // defined.
    return text.size() == 4 && std::equal(text.begin(), text.end(), "none", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

std::size_t CharacterCount(std::string_view text) {
    // Bytes 10xxxxxx continue a character, so counting the rest counts code points: "é" as C3 A9
    // is 1, an e with a combining accent is 2.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

std::string TrimmedLabel(std::string_view text) {
    for (const bool end : {false, true}) {
        // One space goes at a turn, since kinds may be mixed. A text of spaces alone is used up
        // from the front, and the second pass ends at once.
        for (std::string_view space = SpaceAt(text, end); !space.empty();
             space = SpaceAt(text, end)) {
            if (end)
                text.remove_suffix(space.size());
            else
                text.remove_prefix(space.size());
        }
    }
    return std::string(text);
}

Labels Trimmed(Labels labels) {
    for (auto* names : {&labels.inputs, &labels.outputs}) {
        for (std::string& name : *names)
            name = TrimmedLabel(name);
    }
    return labels;
}

// A side that is left out keeps the default of Labels; clashes between labels are not looked for
// here.
Labels ReadLabels(const Json::Value& value) {
    if (!value.isObject())
        throw BadInput("the labels must be an object {\"inputs\": {...}, \"outputs\": {...}}");
    Labels labels;
    for (const std::string& key : value.getMemberNames()) {
        if (key == "inputs")
            ReadNames(value[key], "inputs", labels.inputs);
        else if (key == "outputs")
            ReadNames(value[key], "outputs", labels.outputs);
        else
            throw BadInput("\"" + key + "\": the labels have \"inputs\" and \"outputs\"");
    }
    return labels;
}

Json::Value LabelsJson(const Labels& labels) {
    Json::Value json(Json::objectValue);
    json["inputs"] = NamesJson(labels.inputs);
    json["outputs"] = NamesJson(labels.outputs);
    return json;
}

std::string LabelsProblem(const Labels& labels) {
    // Reports the first fault by port, the input before the output.
    for (std::size_t port = 0; port < kPorts; ++port) {
        for (const bool input : {true, false}) {
            const std::string& text = input ? labels.inputs[port] : labels.outputs[port];
            if (const std::string why = NameProblem(text); !why.empty())
                return LabelRefused(input ? "input" : "output", std::to_string(port + 1), why);
        }
    }
    // An input is chosen by its label or its number: each must name one input only, as shown.
    const Labels shown = Trimmed(labels);
    // Outputs are not compared, so they may share a label. Inputs are compared byte for byte after
    // trimming: "TV " clashes with "TV", "tv" does not.
    for (std::size_t port = 0; port < kPorts; ++port) {
        const std::string& text = shown.inputs[port];
        for (std::size_t other = 0; other < kPorts; ++other) {
            if (other == port)
                continue;
            // With `other < port` the later input is named: "TV" on inputs 1 and 3 is reported for
            // input 3.
            if (other < port && shown.inputs[other] == text)
                return InputClash(port, text, "label", other, " too");
            // An input's own number was skipped above, so input 2 may be called "2" but not "1".
            if (text == std::to_string(other + 1))
                return InputClash(port, text, "number", other, "");
        }
    }
    return {};
}

}  // namespace service
