// JSON in and out of the service: strict reading of request bodies and files, and compact
// writing.
#pragma once

#include <json/value.h>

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

}  // namespace service
