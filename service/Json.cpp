#include "service/Json.h"

#include <json/writer.h>

#include "edidjson/StrictJson.h"

namespace service {
namespace {

// A key "1".."4"; 0 for anything else.
int PortKey(const std::string& key) {
    return key.size() == 1 && key[0] >= '1' && key[0] <= '4' ? key[0] - '0' : 0;
}

void ReadNames(const Json::Value& value, const char* member, std::array<std::string, 4>& names) {
    if (!value.isObject())
        throw BadInput(std::string(member) + ": must be an object {\"1\": NAME, ...}");
    for (const std::string& key : value.getMemberNames()) {
        const int port = PortKey(key);
        if (port == 0)
            throw BadInput(std::string(member) + ": \"" + key + "\" is not 1 to 4");
        const Json::Value& name = value[key];
        if (!name.isString())
            throw BadInput(std::string(member) + "." + key + ": must be a text");
        const std::string text = name.asString();
        if (text.empty() || text.size() > kMaxLabelLength || !IsCleanText(text))
            throw BadInput(std::string(member) + "." + key + ": 1 to " +
                           std::to_string(kMaxLabelLength) +
                           " bytes of UTF-8 text without control characters");
        names[port - 1] = text;
    }
}

Json::Value NamesJson(const std::array<std::string, 4>& names) {
    Json::Value json(Json::objectValue);
    for (std::size_t i = 0; i < names.size(); ++i)
        json[std::to_string(i + 1)] = names[i];
    return json;
}

}  // namespace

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
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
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

RouteSet ReadRouteSet(const Json::Value& value) {
    if (!value.isObject())
        throw BadInput("the routes must be an object {\"OUTPUT\": INPUT, ...}");
    RouteSet routes;
    for (const std::string& key : value.getMemberNames()) {
        const int output = PortKey(key);
        if (output == 0)
            throw BadInput("output \"" + key + "\" is not 1 to 4");
        const Json::Value& input = value[key];
        if (!input.isInt() || input.asInt() < 1 || input.asInt() > 4)
            throw BadInput("output " + key + ": the input must be a whole number 1 to 4, not " +
                           CompactJson(input));
        routes[output] = input.asInt();
    }
    if (routes.empty())
        throw BadInput("no route given: {\"OUTPUT\": INPUT, ...}");
    return routes;
}

Json::Value RouteSetJson(const RouteSet& routes) {
    Json::Value json(Json::objectValue);
    for (const auto& [output, input] : routes)
        json[std::to_string(output)] = input;
    return json;
}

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

}  // namespace service
