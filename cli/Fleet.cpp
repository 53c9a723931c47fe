/*
 * Builds a picture of the rooms from broker messages and renders it as a table, a line or JSON.
 * Fleet::Take cuts the prefix and the room's name off the topic, and what is left of it decides
 * which part of the room the payload overwrites. The parts are independent, so messages may come
 * in any order. Sorted picks the rooms worth showing, and its result is what FleetTable takes. The
 * pointers handed out lead into a std::map, whose entries stay where they are while others are
 * added, so they hold as long as the Fleet does.
 */
#include "cli/Fleet.h"

#include <algorithm>
#include <tuple>

#include "edidjson/StrictJson.h"

namespace cli {
namespace {

// A member's text, or "" when the document has none (or not as text): what a room publishes is
// outside input here.
std::string TextOf(const Json::Value& document, const char* member) {
    // `document` must be a JSON object or null, which Document ensures. A missing member reads as
    // null, fails isString and gives "".
    const Json::Value& value = document[member];
    return value.isString() ? value.asString() : std::string();
}

// Text that does not parse and JSON that is not an object, such as [1], both come back as {}. The
// callers then find their members missing and clear the matching fields, instead of failing on one
// room's bad message.
Json::Value Document(const std::string& payload) {
    try {
        Json::Value document = edidjson::ParseStrictJson(payload);
        return document.isObject() ? document : Json::Value(Json::objectValue);
    } catch (const edidjson::JsonError&) {
        return Json::Value(Json::objectValue);
    }
}

// "output/N..." -> N (1..4) and what follows it; 0 for another topic.
int OutputOf(std::string_view tail, std::string_view& rest) {
    // "output/3/lock" gives 3 with "/lock" in `rest`, and "output/3" gives 3 with an empty `rest`.
    // "output/12" gives 1 with "2", which TakeOutput then turns down. A single digit is read, so
    // this holds for at most 9 outputs. `rest` is set only on success and views the caller's
    // topic.
    constexpr std::string_view kOutput = "output/";
    if (!tail.starts_with(kOutput) || tail.size() < kOutput.size() + 1)
        return 0;
    const char digit = tail[kOutput.size()];
    if (digit < '1' || digit > '0' + kRoomOutputs)
        return 0;
    rest = tail.substr(kOutput.size() + 1);
    return digit - '0';
}

bool TakeInfo(Room& room, const std::string& payload) {
    const Json::Value info = Document(payload);
    // Depends on the payload being there, not on its parsing: malformed info still counts as
    // received, while an empty payload takes the info back.
    room.hasInfo = !payload.empty();
    room.area = TextOf(info, "area");
    room.version = TextOf(info, "version");
    room.page = TextOf(info, "page");
    room.started = TextOf(info, "started");
    // Each info message replaces the list, so a group the room has left must not linger from the
    // previous one.
    room.groups.clear();
    for (const Json::Value& group : info["groups"]) {
        if (group.isString())
            room.groups.push_back(group.asString());
    }
    return true;
}

bool TakeOutput(Room::Output& output, std::string_view rest, const std::string& payload) {
    if (rest.empty()) {
        // The label is the payload itself, not JSON; an empty payload clears it.
        output.label = payload;
        return true;
    }
    if (rest == "/attributes") {
        const Json::Value attributes = Document(payload);
        const Json::Value& input = attributes["input"];
        // isInt comes first because asInt throws on a value it cannot convert. An input of 5, 2.5
        // or "2" makes the route unknown and does not keep the old one.
        output.input = input.isInt() && input.asInt() >= 1 && input.asInt() <= kRoomOutputs
                           ? std::optional<int>(input.asInt())
                           : std::nullopt;
        // The route and the lock share this field, and their messages come in no fixed order, so
        // the later time wins. The comparison is of text and needs times written in a form that
        // sorts as they do. A message without a time leaves the field as it was.
        if (const std::string changed = TextOf(attributes, "changed"); !changed.empty())
            output.changed = std::max(output.changed, changed);
        return true;
    }
    if (rest == "/lock") {
        // An exact match is needed; another payload, an empty one included, makes the lock's state
        // unknown.
        output.locked = payload == "LOCKED"     ? std::optional<bool>(true)
                        : payload == "UNLOCKED" ? std::optional<bool>(false)
                                                : std::nullopt;
        return true;
    }
    if (rest == "/lock/attributes") {
        const Json::Value attributes = Document(payload);
        output.lockedBy = TextOf(attributes, "by");
        if (const std::string changed = TextOf(attributes, "changed"); !changed.empty())
            output.changed = std::max(output.changed, changed);
        return true;
    }
    return false;
}

// Reads like "1: Laptop (2), 2: unknown, 3: 4, 4: unknown": output 1 shows input 2, labelled
// Laptop, and output 3 shows input 4, which has no label.
std::string RoutesText(const Room& room) {
    std::string text;
    for (int i = 0; i < kRoomOutputs; ++i) {
        const Room::Output& output = room.outputs[static_cast<std::size_t>(i)];
        text += (i == 0 ? "" : ", ") + std::to_string(i + 1) + ": ";
        if (!output.input)
            text += "unknown";
        else
            text += output.label.empty()
                        ? std::to_string(*output.input)
                        : output.label + " (" + std::to_string(*output.input) + ")";
    }
    return text;
}

std::string LocksText(const Room& room) {
    std::string text;
    for (int i = 0; i < kRoomOutputs; ++i) {
        const Room::Output& output = room.outputs[static_cast<std::size_t>(i)];
        // An unknown lock state is left out just as an open one is. Locks on outputs 2 and 4, with
        // a holder known for the first, read "2 by desk, 4".
        if (output.locked.value_or(false))
            text += (text.empty() ? "" : ", ") + std::to_string(i + 1) +
                    (output.lockedBy.empty() ? "" : " by " + output.lockedBy);
    }
    return text.empty() ? "none" : text;
}

std::string StatusText(const Room& room) {
    // Must come before the dereference below: `online` is empty until a status has come, and again
    // once that status is removed.
    if (!room.online)
        return "unknown";
    if (*room.online)
        return "online";
    return room.reason.empty() ? "offline" : "offline (" + room.reason + ")";
}

}  // namespace

bool Room::InGroup(const std::string& group) const {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// "" sorts before every other text, so outputs without a time do not affect the result.
std::string Room::LastChanged() const {
    std::string latest;
    for (const Output& output : outputs)
        latest = std::max(latest, output.changed);
    return latest;
}

// The added slash makes the prefix end at a topic level: "korvex" then takes "korvex/lab/info" but
// not "korvex2/lab/info".
Fleet::Fleet(std::string prefix) : m_prefix(std::move(prefix) + "/") {}

const Room* Fleet::Take(const std::string& topic, const std::string& payload) {
    if (!topic.starts_with(m_prefix))
        return nullptr;
    const std::string_view rest = std::string_view(topic).substr(m_prefix.size());
    const std::size_t slash = rest.find('/');
    // A room's name and a further level are both needed. After the prefix, "lab" has no slash and
    // "/info" has an empty name; neither is about a room.
    if (slash == std::string_view::npos || slash == 0)
        return nullptr;
    const std::string name(rest.substr(0, slash));
    const std::string_view tail = rest.substr(slash + 1);

    // Finds the room or makes an empty one. `inserted` is kept so that a room made for a message
    // nobody takes can be removed again.
    const auto [at, inserted] = m_rooms.try_emplace(name);
    Room& room = at->second;
    room.name = name;
    bool taken = false;
    std::string_view outputRest;
    if (tail == "info") {
        taken = TakeInfo(room, payload);
    } else if (tail == "status") {
        // Three states: an empty or unfamiliar payload puts the room back to unknown, not to
        // offline.
        room.online = payload == "online"    ? std::optional<bool>(true)
                      : payload == "offline" ? std::optional<bool>(false)
                                             : std::nullopt;
        taken = true;
    } else if (tail == "status/attributes") {
        room.reason = TextOf(Document(payload), "reason");
        taken = true;
    } else if (const int output = OutputOf(tail, outputRest); output != 0) {
        taken = TakeOutput(room.outputs[static_cast<std::size_t>(output - 1)], outputRest, payload);
    }
    if (!taken) {
        // Only a room made by this very call is erased. One that was there before keeps its data,
        // and pointers to it stay valid.
        if (inserted)
            m_rooms.erase(at);
        return nullptr;
    }
    return &room;
}

std::vector<const Room*> Fleet::Sorted() const {
    std::vector<const Room*> rooms;
    for (const auto& [name, room] : m_rooms) {
        // A room whose info and status were both removed stays in the map but drops out here, as
        // does one known from output topics alone.
        if (room.hasInfo || room.online)
            rooms.push_back(&room);
    }
    std::sort(rooms.begin(), rooms.end(), [](const Room* a, const Room* b) {
        // std::tie compares the areas and turns to the names when they are equal. Rooms without an
        // area come first, as "" is the smallest text.
        return std::tie(a->area, a->name) < std::tie(b->area, b->name);
    });
    return rooms;
}

std::string FleetTable(const std::vector<const Room*>& rooms) {
    // The headings are an ordinary first row, so the width pass counts them too and a column is at
    // least as wide as its heading.
    std::vector<std::array<std::string, 6>> rows = {
        {"AREA", "NAME", "STATUS", "ROUTES", "LOCKS", "CHANGED"}};
    for (const Room* room : rooms) {
        const std::string changed = room->LastChanged();
        rows.push_back({room->area.empty() ? "-" : room->area, room->name, StatusText(*room),
                        RoutesText(*room), LocksText(*room), changed.empty() ? "-" : changed});
    }
    std::array<std::size_t, 6> widths{};
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The last cell is not padded, so lines carry no trailing spaces. Elsewhere a gap of
            // two follows the widest cell: in a column 6 wide, "hall" gets 6 - 4 + 2 = 4 spaces.
            if (i + 1 < row.size())
                line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}

Json::Value RoomJson(const Room& room) {
    Json::Value json(Json::objectValue);
    json["name"] = room.name;
    // A default-made Json::Value is null. Unknown values are written as null and not left out, so
    // a reader finds the same members for every room.
    json["area"] = room.area.empty() ? Json::Value() : Json::Value(room.area);
    json["online"] = room.online ? Json::Value(*room.online) : Json::Value();
    json["reason"] = room.reason.empty() ? Json::Value() : Json::Value(room.reason);
    // The assignment yields a reference to the member inside `json`, so the loop below writes
    // straight into the document.
    Json::Value& routes = json["routes"] = Json::Value(Json::objectValue);
    Json::Value& locks = json["locks"] = Json::Value(Json::objectValue);
    for (int i = 0; i < kRoomOutputs; ++i) {
        const Room::Output& output = room.outputs[static_cast<std::size_t>(i)];
        const std::string key = std::to_string(i + 1);
        if (output.input) {
            routes[key]["input"] = *output.input;
            routes[key]["label"] = output.label;
        } else {
            routes[key] = Json::Value();
        }
        // A locked output whose holder is unknown gives "", which differs from the null of an
        // output that is open or not known to be locked.
        locks[key] = output.locked.value_or(false) ? Json::Value(output.lockedBy) : Json::Value();
    }
    const std::string changed = room.LastChanged();
    json["changed"] = changed.empty() ? Json::Value() : Json::Value(changed);
    json["version"] = room.version.empty() ? Json::Value() : Json::Value(room.version);
    Json::Value& groups = json["groups"] = Json::Value(Json::arrayValue);
    for (const std::string& group : room.groups)
        groups.append(group);
    json["page"] = room.page.empty() ? Json::Value() : Json::Value(room.page);
    json["started"] = room.started.empty() ? Json::Value() : Json::Value(room.started);
    return json;
}

// Uses the same text helpers as FleetTable, so a change to one of them shows in both the table and
// the watch lines.
std::string RoomLine(const Room& room) {
    return room.name + (room.area.empty() ? "" : " (" + room.area + ")") + ": " + StatusText(room) +
           "; " + RoutesText(room) + "; locks: " + LocksText(room) + "\n";
}

}  // namespace cli
