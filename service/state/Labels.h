// The names people give the inputs and outputs, and what a name must be to be taken: on every
// face the same rules, so that a name works wherever it is shown or sent (the page, MQTT and
// Home Assistant's selects, router panels).
#pragma once

#include <json/value.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace service {

struct Labels {
    std::array<std::string, 4> inputs{"Input 1", "Input 2", "Input 3", "Input 4"};
    std::array<std::string, 4> outputs{"Output 1", "Output 2", "Output 3", "Output 4"};

    friend bool operator==(const Labels&, const Labels&) = default;
};

// In characters, not bytes.
inline constexpr std::size_t kMaxLabelLength = 40;

// {"inputs":{"1":"Blu-ray",...},"outputs":{"1":"Projector",...}}; what is left out keeps its
// default. Throws BadInput for a shape that is not this; the names are
// checked by LabelsProblem.
Labels ReadLabels(const Json::Value& value);
Json::Value LabelsJson(const Labels& labels);

// `text` without the white space before and after it: a label is taken as it shows, so that
// " Spaced  " and "Spaced" are one name.
std::string TrimmedLabel(std::string_view text);
Labels Trimmed(Labels labels);

// Why `labels` cannot be taken, naming the label at fault ("input 2: \"HDMI\" is the label of
// input 1 too"), or "" when they can: 1 to 40 characters of UTF-8 text without control
// characters, not blank, not "none" in any case; an input's label differs from every other
// input's and is not another input's number. Each is judged as it is taken: trimmed.
std::string LabelsProblem(const Labels& labels);

// "none" in any case: Home Assistant's word for no choice at all, so no name can be it.
bool MeansNone(std::string_view text);

// The characters of clean UTF-8 text.
std::size_t CharacterCount(std::string_view text);

}  // namespace service
