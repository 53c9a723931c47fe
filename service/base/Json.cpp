/*
 * Wraps the strict JSON parser and the JSON writer, turning parser errors into BadInput, and
 * checks text for control characters.
 */
#include "service/base/Json.h"

#include <json/writer.h>

#include "edidjson/StrictJson.h"

namespace service {

Json::Value ParseJson(std::string_view text) {
    try {
        return edidjson::ParseStrictJson(text);
    } catch (const edidjson::JsonError& error) {
        throw BadInput(error.what());
    }
}

std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

bool IsCleanText(std::string_view text) {
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        // A length of 0 is malformed UTF-8; it is tested first, so a lead byte 0xC2 has its second
        // byte at text[1].
        const std::size_t length = edidjson::Utf8Length(text);
        // The C1 controls (U+0080..U+009F) are no more text than the C0 ones.
        if (length == 0 || byte < 0x20 || byte == 0x7F ||
            (byte == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0))
            return false;
        text.remove_prefix(length);
    }
    return true;
}

}  // namespace service
