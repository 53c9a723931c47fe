// Every room under a prefix as the broker holds it: what each korvexd keeps retained there (its
// info, status, routes and locks), gathered from the messages one by one. No I/O.
#pragma once

#include <json/value.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli {

inline constexpr int kRoomOutputs = 4;

struct Room {
    std::string name;
    // From its info; empty until that has come.
    std::string area;
    std::string version;
    std::string page;
    std::string started;
    std::vector<std::string> groups;
    bool hasInfo = false;
    std::optional<bool> online;  // nullopt: no status yet
    std::string reason;          // why it is offline
    struct Output {
        std::optional<int> input;  // 1..4
        std::string label;         // the input's label, as the room shows it
        std::optional<bool> locked;
        std::string lockedBy;
        std::string changed;  // when the route or lock last changed, as the room said it
    };
    std::array<Output, kRoomOutputs> outputs;

    bool InGroup(const std::string& group) const;
    // The latest time any of its outputs says it changed; "" when none says.
    std::string LastChanged() const;
};

class Fleet {
public:
    explicit Fleet(std::string prefix);

    // Takes one message. Returns the room it is about when it changed what is known of it (a
    // message of another kind, or under another prefix, changes nothing). An empty payload is a
    // retained message removed.
    const Room* Take(const std::string& topic, const std::string& payload);

    // By area, then name; rooms known only from topics that say nothing of them are left out.
    std::vector<const Room*> Sorted() const;
    const std::map<std::string, Room>& Rooms() const { return m_rooms; }

private:
    std::string m_prefix;
    std::map<std::string, Room> m_rooms;
};

// One line a room, in columns: area, name, status, routes with labels, locks, last change.
std::string FleetTable(const std::vector<const Room*>& rooms);
// {"name", "area", "online", "reason", "routes": {"1": {"input", "label"}}, "locks": {"1": BY |
// null}, "changed", "version", "groups", "page", "started"}.
Json::Value RoomJson(const Room& room);
// What changed in a room, as one line for `fleet --watch`.
std::string RoomLine(const Room& room);

}  // namespace cli
