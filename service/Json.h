// JSON in and out of the service: strict reading of request bodies and files, compact writing,
// and the shapes they share (route sets, labels).
#pragma once

#include <json/value.h>

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace service {

// Input the service will not take: the message says what was wrong (HTTP 400).
struct BadInput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One JSON document, strictly (edidjson::ParseStrictJson): RFC 8259 and nothing more, nested at
// most 64 deep. Throws BadInput "LINE:COLUMN: message".
Json::Value ParseJson(std::string_view text);
std::string CompactJson(const Json::Value& value);
// Text that is valid UTF-8 without control characters.
bool IsCleanText(std::string_view text);

// Outputs 1..4 to inputs 1..4.
using RouteSet = std::map<int, int>;
// {"1":3,"2":3}: at least one output, each 1..4 as a string key, each input a whole number 1..4.
// Throws BadInput naming the member at fault.
RouteSet ReadRouteSet(const Json::Value& value);
Json::Value RouteSetJson(const RouteSet& routes);

// The names people give the inputs and outputs, 1..4 each.
struct Labels {
    std::array<std::string, 4> inputs{"Input 1", "Input 2", "Input 3", "Input 4"};
    std::array<std::string, 4> outputs{"Output 1", "Output 2", "Output 3", "Output 4"};

    friend bool operator==(const Labels&, const Labels&) = default;
};
inline constexpr std::size_t kMaxLabelLength = 40;
// {"inputs":{"1":"Blu-ray",...},"outputs":{"1":"Projector",...}}; what is left out keeps its
// default. Throws BadInput.
Labels ReadLabels(const Json::Value& value);
Json::Value LabelsJson(const Labels& labels);

}  // namespace service
