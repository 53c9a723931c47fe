/*
 * Converts a PortEdidConfig to JSON and back. ParseSettings has the text checked by
 * ParseStrictJson, walks the members in text order through ReadMember and fills a zeroed record; a
 * reader that meets a bad value throws a Problem with its byte offset, which ParseSettings turns
 * into a SettingsError with a line number. SettingsToJson goes the other way, and SettingsFileText
 * lays its result out in the order of kMembers. Both directions share the caption, colour, rate
 * and format tables, and both shift copy source and channels by one, since the record counts them
 * from 0 and the document from 1.
 */
#include "edidjson/SettingsJson.h"

#include <json/writer.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "edid/EdidCaptions.h"
#include "edidjson/StrictJson.h"

namespace edidjson {
namespace {

constexpr int kCopySources = 4;

struct NamedMode {
    EdidMode mode;
    const char* name;
};
constexpr NamedMode kModes[] = {
    {kEdidModeDip, "dip"}, {kEdidModeCopy, "copy"}, {kEdidModePc, "pc"}};
// The members of a settings document, in the order a file lists them.
constexpr const char* kMembers[] = {"mode",     "copy_source", "video", "deep_colour", "ycbcr444",
                                    "ycbcr422", "3d",          "dvi",   "audio",       "speakers"};
constexpr int kMaxChannels = 8;

// A member that cannot be taken, where it stands in the text.
struct Problem {
    std::ptrdiff_t offset;
    std::string member;
    std::string what;
};

// Ends the reading at the first fault. Problem is not a std::exception, so it takes the handler in
// ParseSettings to turn it into an error that callers know.
[[noreturn]] void Refuse(const Json::Value& value, const std::string& member,
                         const std::string& what) {
    throw Problem{value.getOffsetStart(), member, what};
}

std::string Quoted(const std::string& text) {
    return CompactJson(Json::Value(text));
}

// A value as it stands in the file, for messages.
std::string Shown(const Json::Value& value) {
    return CompactJson(value);
}

// Joins names for a message: three names give "a, b or c", two give "a or b", and a single one
// stands alone because the first is tested before the last.
template <class Names>
std::string Choices(const Names& names) {
    std::string text;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        text += i == 0 ? "" : (i + 1 == std::size(names) ? " or " : ", ");
        text += names[i];
    }
    return text;
}

// Fills `cache` on the first call and returns a reference to it. A cache that is not empty is
// returned as it is, so each table needs its own.
const std::string& CaptionChoices(const CaptionedFlag* table, std::size_t count,
                                  std::string& cache) {
    if (cache.empty()) {
        for (std::size_t i = 0; i < count; ++i)
            cache += (i == 0 ? "" : ", ") + std::string(table[i].caption);
    }
    return cache;
}

// The members of an object as they stand in the text, so that the first fault is the one reported.
std::vector<std::string> MembersInTextOrder(const Json::Value& object) {
    std::vector<std::string> names = object.getMemberNames();
    // getMemberNames gives the names sorted by name, so the offsets of the values put them back in
    // text order. With a bad "dvi" above a bad "audio", it is "dvi" that is reported.
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return object[a].getOffsetStart() < object[b].getOffsetStart();
    });
    return names;
}

// `ok` is the caller's type test. It has to pass before the value is converted with asInt,
// asString or the like, which would throw jsoncpp's own exception or quietly convert a value of
// another type.
void ExpectType(const Json::Value& value, const std::string& member, bool ok, const char* type) {
    if (!ok)
        Refuse(value, member, std::string("must be ") + type + ", not " + Shown(value));
}

const Json::Value& ExpectArray(const Json::Value& value, const std::string& member) {
    ExpectType(value, member, value.isArray(), "a list");
    return value;
}

// Both bounds are allowed. isInt goes by the value and not the spelling, so 2.0 passes as 2 while
// 2.5 is refused.
int ExpectInt(const Json::Value& value, const std::string& member, int low, int high) {
    ExpectType(value, member, value.isInt(), "a whole number");
    const int number = value.asInt();
    if (number < low || number > high)
        Refuse(value, member,
               std::to_string(number) + " is out of range (" + std::to_string(low) + " to " +
                   std::to_string(high) + ")");
    return number;
}

bool ExpectBool(const Json::Value& value, const std::string& member) {
    ExpectType(value, member, value.isBool(), "true or false");
    return value.asBool();
}

// A list of captions of `table`, each at most once: sets the flags it names.
void ReadCaptions(const Json::Value& list, const std::string& member, const CaptionedFlag* table,
                  std::size_t count, const char* kind, PortEdidConfig& config) {
    std::string choices;
    std::vector<bool> seen(count, false);
    for (const Json::Value& item : ExpectArray(list, member)) {
        ExpectType(item, member, item.isString(), "a list of names");
        const std::string name = item.asString();
        const auto* found = std::find_if(
            table, table + count, [&](const CaptionedFlag& flag) { return name == flag.caption; });
        if (found == table + count)
            Refuse(item, member,
                   Quoted(name) + " is not " + kind + "; use " +
                       CaptionChoices(table, count, choices));
        if (seen[found - table])
            Refuse(item, member, Quoted(name) + " is listed twice");
        seen[found - table] = true;
        config.*found->field = 1;
    }
}

void ReadDeepColour(const Json::Value& list, const std::string& member, PortEdidConfig& config) {
    std::vector<int> seen;
    for (const Json::Value& item : ExpectArray(list, member)) {
        ExpectType(item, member, item.isInt(), "a list of bits per pixel (30, 36, 48)");
        const int bits = item.asInt();
        const auto* found = std::find_if(std::begin(kDeepColours), std::end(kDeepColours),
                                         [&](const DeepColour& deep) { return deep.bits == bits; });
        if (found == std::end(kDeepColours))
            Refuse(item, member, std::to_string(bits) + " is not a deep colour; use 30, 36 or 48");
        if (std::find(seen.begin(), seen.end(), bits) != seen.end())
            Refuse(item, member, std::to_string(bits) + " is listed twice");
        seen.push_back(bits);
        config.*found->field = 1;
    }
}

std::string RateChoices() {
    std::vector<const char*> texts;
    for (const SampleRate& rate : kSampleRates)
        texts.push_back(rate.text);
    return Choices(texts);
}

void ReadRates(const Json::Value& list, const std::string& member, int slot,
               PortEdidConfig& config) {
    for (const Json::Value& item : ExpectArray(list, member)) {
        ExpectType(item, member, item.isNumeric() && !item.isBool(), "a list of rates in kHz");
        const double kHz = item.asDouble();
        // Rates are compared as doubles with a small tolerance, so 48 and 48.0 match the same
        // entry and 44.1 need not agree to the last bit.
        const auto* found =
            std::find_if(std::begin(kSampleRates), std::end(kSampleRates),
                         [&](const SampleRate& rate) { return std::fabs(rate.kHz - kHz) < 1e-9; });
        if (found == std::end(kSampleRates))
            Refuse(item, member, Shown(item) + " kHz is not a sample rate; use " + RateChoices());
        // The flag itself records that a rate was seen. This relies on the record being zeroed
        // before the reading starts, as ParseSettings does; on a filled record a rate already set
        // would look like a repeat.
        std::int32_t& flag = EdidField(config, found->field(slot));
        if (flag != 0)
            Refuse(item, member, Shown(item) + " is listed twice");
        flag = 1;
    }
}

// `slot` counts from 1 for messages and rate flags, while the arrays of the record are indexed
// with slot - 1. "format" is required; a slot without "channels" or "rates" keeps the zeros of the
// record, which mean one channel and no rates.
void ReadSlot(const Json::Value& slotValue, int slot, PortEdidConfig& config) {
    const std::string where = "audio slot " + std::to_string(slot);
    ExpectType(slotValue, where, slotValue.isObject(),
               "an object with \"format\", \"channels\" and \"rates\"");
    if (!slotValue.isMember("format"))
        Refuse(slotValue, where, "\"format\" is missing");
    for (const std::string& name : MembersInTextOrder(slotValue)) {
        const Json::Value& value = slotValue[name];
        std::string member = where;
        member.append(", ").append(name);
        if (name == "format") {
            ExpectType(value, member, value.isString(), "a format name");
            const std::string text = value.asString();
            const auto* found =
                std::find(std::begin(kAudioFormatNames), std::end(kAudioFormatNames), text);
            if (found == std::end(kAudioFormatNames))
                Refuse(value, member,
                       Quoted(text) + " is not an audio format; use " + Choices(kAudioFormatNames));
            // The position of a name in kAudioFormatNames is the format code, so reordering that
            // table changes what is stored.
            config.nAudioFormat[slot - 1] =
                static_cast<std::int32_t>(found - std::begin(kAudioFormatNames));
        } else if (name == "channels") {
            config.nAudioChannels[slot - 1] = ExpectInt(value, member, 1, kMaxChannels) - 1;
        } else if (name == "rates") {
            ReadRates(value, member, slot, config);
        } else {
            Refuse(value, member, "unknown member; a slot has \"format\", \"channels\", \"rates\"");
        }
    }
}

// The position in the list is the slot number, so the third entry fills slot 3. The size is
// checked before any slot is read, because ReadSlot indexes the record's arrays without a check of
// its own.
void ReadAudio(const Json::Value& list, PortEdidConfig& config) {
    ExpectArray(list, "audio");
    if (list.size() > static_cast<Json::ArrayIndex>(kAudioSlots))
        Refuse(list, "audio",
               std::to_string(list.size()) + " slots; there are " + std::to_string(kAudioSlots));
    int slot = 0;
    for (const Json::Value& slotValue : list)
        ReadSlot(slotValue, ++slot, config);
}

// Sends one member to its reader. A new member needs a branch here, an entry in kMembers, which
// feeds the unknown-member message and the file layout, and a line in SettingsToJson.
void ReadMember(const std::string& name, const Json::Value& value, PortEdidConfig& config) {
    if (name == "mode") {
        ExpectType(value, name, value.isString(), "\"dip\", \"copy\" or \"pc\"");
        const auto* found =
            std::find_if(std::begin(kModes), std::end(kModes),
                         [&](const NamedMode& mode) { return value.asString() == mode.name; });
        if (found == std::end(kModes))
            Refuse(value, name,
                   Quoted(value.asString()) + " is not a mode; use \"dip\", \"copy\" or \"pc\"");
        config.nEdidMode = found->mode;
    } else if (name == "copy_source") {
        config.nCopyTv = ExpectInt(value, name, 1, kCopySources) - 1;
    } else if (name == "video") {
        ReadCaptions(value, name, kVideoFormats, std::size(kVideoFormats), "a video format",
                     config);
    } else if (name == "deep_colour") {
        ReadDeepColour(value, name, config);
    } else if (name == "ycbcr444") {
        config.bYcbcr444 = ExpectBool(value, name);
    } else if (name == "ycbcr422") {
        config.bYcbcr422 = ExpectBool(value, name);
    } else if (name == "3d") {
        config.b3D = ExpectBool(value, name);
    } else if (name == "dvi") {
        config.bDvi = ExpectBool(value, name);
    } else if (name == "audio") {
        ReadAudio(value, config);
    } else if (name == "speakers") {
        ReadCaptions(value, name, kSpeakers, std::size(kSpeakers), "a speaker", config);
    } else {
        std::string known;
        for (const char* member : kMembers)
            known += (known.empty() ? "" : ", ") + std::string(member);
        Refuse(value, name, "unknown member; the members are " + known);
    }
}

int LineOf(std::string_view text, std::ptrdiff_t offset) {
    const auto end = text.begin() + std::clamp<std::ptrdiff_t>(offset, 0, text.size());
    return 1 + static_cast<int>(std::count(text.begin(), end, '\n'));
}

}  // namespace

const char* ModeName(std::int32_t mode) {
    for (const NamedMode& named : kModes) {
        if (named.mode == mode)
            return named.name;
    }
    return nullptr;
}

Json::Value SettingsToJson(const PortEdidConfig& config) {
    Json::Value document(Json::objectValue);
    if (const char* mode = ModeName(config.nEdidMode))
        document["mode"] = mode;
    else
        document["mode"] = config.nEdidMode;
    document["copy_source"] = config.nCopyTv + 1;
    // The assignment returns the member inside `document`, so appending through the reference
    // fills the document itself. The reference stays good while other members are added.
    Json::Value& video = document["video"] = Json::Value(Json::arrayValue);
    for (const CaptionedFlag& flag : kVideoFormats) {
        if (config.*flag.field != 0)
            video.append(flag.caption);
    }
    Json::Value& deep = document["deep_colour"] = Json::Value(Json::arrayValue);
    for (const DeepColour& colour : kDeepColours) {
        if (config.*colour.field != 0)
            deep.append(colour.bits);
    }
    document["ycbcr444"] = config.bYcbcr444 != 0;
    document["ycbcr422"] = config.bYcbcr422 != 0;
    document["3d"] = config.b3D != 0;
    document["dvi"] = config.bDvi != 0;

    // Slots up to the last that holds anything; an empty slot between keeps its place.
    int slots = 0;
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        // A slot counts as used when its format, channels or one of its rates is not zero. Unused
        // slots at the end can be dropped, since ParseSettings leaves a slot that is not listed at
        // zero.
        bool used = config.nAudioFormat[slot - 1] != 0 || config.nAudioChannels[slot - 1] != 0;
        for (const SampleRate& rate : kSampleRates)
            used = used || EdidField(config, rate.field(slot)) != 0;
        if (used)
            slots = slot;
    }
    Json::Value& audio = document["audio"] = Json::Value(Json::arrayValue);
    // With slots 1 and 3 used, three entries are written; the second has format code 0, one
    // channel and no rates, and keeps the third in its place.
    for (int slot = 1; slot <= slots; ++slot) {
        Json::Value entry(Json::objectValue);
        const std::int32_t format = config.nAudioFormat[slot - 1];
        if (format >= 0 && format < static_cast<int>(std::size(kAudioFormatNames)))
            entry["format"] = kAudioFormatNames[format];
        else
            entry["format"] = format;
        entry["channels"] = config.nAudioChannels[slot - 1] + 1;
        Json::Value& rates = entry["rates"] = Json::Value(Json::arrayValue);
        for (const SampleRate& rate : kSampleRates) {
            if (EdidField(config, rate.field(slot)) == 0)
                continue;
            // A whole rate goes in as an integer, so 48 prints as 48 and not as 48.0; 44.1 stays a
            // double.
            if (rate.kHz == std::floor(rate.kHz))
                rates.append(static_cast<int>(rate.kHz));
            else
                rates.append(rate.kHz);
        }
        audio.append(entry);
    }
    Json::Value& speakers = document["speakers"] = Json::Value(Json::arrayValue);
    for (const CaptionedFlag& flag : kSpeakers) {
        if (config.*flag.field != 0)
            speakers.append(flag.caption);
    }
    return document;
}

// SettingsToJson gives the values and kMembers the order, because jsoncpp would list an object's
// members by name.
std::string SettingsFileText(const PortEdidConfig& config) {
    // One member a line in a fixed order, one audio slot a line: easy to read and to diff.
    const Json::Value document = SettingsToJson(config);
    std::string text = "{\n";
    for (std::size_t i = 0; i < std::size(kMembers); ++i) {
        const Json::Value& value = document[kMembers[i]];
        text += "  " + Quoted(kMembers[i]) + ": ";
        if (value.isArray() && !value.empty() && value[0].isObject()) {
            text += "[\n";
            for (Json::ArrayIndex slot = 0; slot < value.size(); ++slot)
                text +=
                    "    " + CompactJson(value[slot]) + (slot + 1 < value.size() ? ",\n" : "\n");
            text += "  ]";
        } else {
            text += CompactJson(value);
        }
        text += i + 1 < std::size(kMembers) ? ",\n" : "\n";
    }
    return text + "}\n";
}

std::string CompactJson(const Json::Value& document) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Six significant digits, so that 44.1 is printed as 44.1 and not with the digits of its
    // nearest double.
    builder["precision"] = 6;
    builder["emitUTF8"] = true;
    return Json::writeString(builder, document);
}

// Syntax is settled first, then the kind of the top value and the presence of "mode", and only
// then the members. A missing "mode" is therefore reported ahead of a bad member, wherever that
// stands.
PortEdidConfig ParseSettings(std::string_view text) {
    Json::Value document;
    try {
        document = ParseStrictJson(text);
    } catch (const JsonError& error) {
        throw SettingsError(error.what());
    }
    if (!document.isObject())
        throw SettingsError(std::to_string(LineOf(text, document.getOffsetStart())) +
                            ": the settings must be one JSON object {...}");
    if (!document.isMember("mode"))
        throw SettingsError("1: mode: missing; it is \"dip\", \"copy\" or \"pc\"");
    PortEdidConfig config{};
    try {
        for (const std::string& name : MembersInTextOrder(document))
            ReadMember(name, document[name], config);
    } catch (const Problem& problem) {
        throw SettingsError(std::to_string(LineOf(text, problem.offset)) + ": " + problem.member +
                            ": " + problem.what);
    }
    return config;
}

}  // namespace edidjson
