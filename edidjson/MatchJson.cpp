/*
 * Builds the JSON answer for a match: the settings go through SettingsToJson and the notes follow
 * as strings in their order.
 */
#include "edidjson/MatchJson.h"

#include "edidjson/SettingsJson.h"

namespace edidjson {

Json::Value MatchToJson(const EdidMatch& match) {
    Json::Value document(Json::objectValue);
    document["settings"] = SettingsToJson(match.settings);
    Json::Value& notes = document["notes"] = Json::Value(Json::arrayValue);
    for (const std::string& note : match.notes)
        notes.append(note);
    return document;
}

}  // namespace edidjson
