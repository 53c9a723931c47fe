/*
 * Reads JSON strictly, writes it compactly, and decodes UTF-8 by hand to check text. The functions
 * share no state. A parser error leaves as BadInput with its message kept, so callers see the
 * service's own exception type.
 */
#include "service/Json.h"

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
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return false;
        std::size_t length = 1;
        std::uint32_t point = byte;
        if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            point = byte & 0x07;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            point = byte & 0x0F;
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
            point = byte & 0x1F;
        } else if (byte >= 0x80) {
            // A continuation byte out of place (80 to BF), C0, C1, or F5 and above: none of these
            // can start a character.
            return false;
        }
        // A sequence cut off at the end is refused here, before the loop below would read past the
        // text.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds its low six bits: C3 A9 starts as 0x03 and becomes 0xE9.
            point = point << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates, beyond U+10FFFF and the C1 controls are not text.
        if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
            (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF ||
            (point >= 0x80 && point <= 0x9F))
            return false;
        i += length;
    }
    return true;
}

}  // namespace service
