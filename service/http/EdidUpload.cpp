/*
 * Reads an uploaded body into displays, or into the reason why it cannot be read. ReadEdidUpload
 * chooses by media type: a binary body goes to Add as it is, while a JSON list is first checked
 * for its shape, then each item is decoded from base64 and passed to Add. The first bad item ends
 * the reading and empties the list, so a problem never comes with some of the displays. ApplyAsked
 * reads the request's query and shares nothing with the rest.
 */
#include "service/http/EdidUpload.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "service/base/Json.h"

namespace service {
namespace {

constexpr std::string_view kBinary = "application/octet-stream";
constexpr std::string_view kJson = "application/json";
constexpr char kShape[] = "the body is {\"edids\": [BASE64, ...]}, one EDID or more";

// The media type alone, without its parameters or case.
std::string MediaType(std::string_view contentType) {
    // Without a ';' find gives npos and substr takes the whole text. "Application/JSON ;
    // charset=utf-8" is cut at the ';', loses its trailing space and ends as "application/json".
    std::string type(contentType.substr(0, contentType.find(';')));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    for (char& ch : type) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return type;
}

// The EDID `bytes` as the display `name`; false, with `upload` told why, when it is not one.
bool Add(EdidUpload& upload, const std::string& name, std::string_view bytes) {
    try {
        // A fault is thrown before anything is appended, so a failed call leaves `displays` as it
        // was.
        upload.displays.push_back(
            {name, ReadDisplayEdid(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size()))});
        return true;
    } catch (const EdidFault& fault) {
        upload.problem = name + ": " + fault.what();
        return false;
    }
}

}  // namespace

// Walks the query parameter by parameter and passes over other names: "?x=1&apply=1" skips x=1 and
// sets `apply` to true. A bare "apply", an "apply=" or a second apply is refused, and `apply` then
// keeps its old value.
std::string ApplyAsked(std::string_view target, bool& apply) {
    const std::size_t query = target.find('?');
    std::optional<bool> given;
    for (std::string_view rest = query == std::string_view::npos ? "" : target.substr(query + 1);
         !rest.empty();) {
        const std::string_view parameter = rest.substr(0, rest.find('&'));
        // Drops the parameter and the '&' after it; the last one has no '&', hence the min, since
        // remove_prefix must not go past the end.
        rest.remove_prefix(std::min(rest.size(), parameter.size() + 1));
        if (parameter != "apply" && !parameter.starts_with("apply="))
            continue;
        if (given || (parameter != "apply=1" && parameter != "apply=0"))
            return "apply is 1 or 0, once";
        given = parameter == "apply=1";
    }
    apply = given.value_or(false);
    return {};
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    constexpr std::size_t kGroup = 4;
    // Empty text passes this check and decodes to no bytes.
    if (text.size() % kGroup != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); at += kGroup) {
        const std::string_view group = text.substr(at, kGroup);
        // Only the last group is padded: "xx==" or "xxx=".
        std::size_t padding = 0;
        if (at + kGroup == text.size() && group[3] == '=')
            padding = group[2] == '=' ? 2 : 1;
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < kGroup; ++i) {
            // A padded place counts as six zero bits. A '=' elsewhere is not in the alphabet and
            // is refused: "x===" has a padding of 2 and fails at its second character.
            const std::size_t value = i < kGroup - padding ? kAlphabet.find(group[i]) : 0;
            if (value == std::string_view::npos)
                return std::nullopt;
            bits = bits << 6 | static_cast<std::uint32_t>(value);
        }
        // Four values of six bits make three bytes, highest first, and the padding cuts the tail.
        // "TWE=" gives 19, 22, 4 and 0, so 4D 61 00, of which two bytes are kept.
        const std::array<char, 3> decoded{static_cast<char>(bits >> 16 & 0xFF),
                                          static_cast<char>(bits >> 8 & 0xFF),
                                          static_cast<char>(bits & 0xFF)};
        bytes.append(decoded.data(), decoded.size() - padding);
    }
    return bytes;
}

EdidUpload ReadEdidUpload(std::string_view contentType, std::string_view body) {
    EdidUpload upload;
    const std::string type = MediaType(contentType);
    if (type == kBinary) {
        // The result can be ignored: a failure has set `problem` and added no display.
        Add(upload, "edid", body);
        return upload;
    }
    if (type != kJson) {
        upload.unsupportedType = true;
        upload.problem = "the body is " + std::string(kBinary) + " (one EDID) or " +
                         std::string(kJson) + " ({\"edids\": [BASE64, ...]})";
        return upload;
    }
    const Reading<std::vector<std::string>> list =
        ReadJson(body, "the body is not JSON: ", [](const Json::Value& value) {
            // The object check comes first because a lookup by name needs an object. A size of 1
            // refuses members besides "edids", and a missing "edids" reads as null, which is no
            // array.
            if (!value.isObject() || value.size() != 1 || !value["edids"].isArray() ||
                value["edids"].empty())
                throw BadInput(kShape);
            std::vector<std::string> edids;
            for (const Json::Value& item : value["edids"]) {
                if (!item.isString())
                    throw BadInput(kShape);
                edids.push_back(item.asString());
            }
            return edids;
        });
    if (!list.value) {
        upload.problem = list.problem;
        return upload;
    }
    for (std::size_t i = 0; i < list.value->size(); ++i) {
        const std::string name = "edid " + std::to_string(i + 1);
        const std::optional<std::string> bytes = DecodeBase64((*list.value)[i]);
        if (!bytes) {
            upload.problem = name + " is not base64";
            upload.displays.clear();
            return upload;
        }
        if (!Add(upload, name, *bytes)) {
            upload.displays.clear();
            return upload;
        }
    }
    return upload;
}

}  // namespace service
