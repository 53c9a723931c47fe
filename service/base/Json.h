// JSON in and out of the service: strict reading of request bodies and files, and compact
// writing.
#pragma once

#include <json/value.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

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

// A value read from outside input, or why it could not be: what a face gets of the readers,
// whose BadInput stays on this side.
template <class Value>
struct Reading {
    std::optional<Value> value;
    std::string problem;
};

// What `read` (ReadRouteSet, ReadLabels, ...) makes of the JSON document `text`; a text that
// is not JSON at all is refused with `notJson` before the parser's message.
template <class Read>
auto ReadJson(std::string_view text, std::string_view notJson, Read read)
    -> Reading<std::decay_t<std::invoke_result_t<Read, const Json::Value&>>> {
    Json::Value value;
    try {
        value = ParseJson(text);
    } catch (const BadInput& error) {
        return {std::nullopt, std::string(notJson) + error.what()};
    }
    try {
        return {read(value), {}};
    } catch (const BadInput& error) {
        return {std::nullopt, error.what()};
    }
}

}  // namespace service
