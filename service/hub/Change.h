// One way out of the hub: every change, from any face, the switch or the service itself, as one
// typed value that every face hears in one fixed order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace service {

class HubClient;

enum class ChangeKind {
    kRoutes,      // outputs' routes, as far as they are known
    kConnection,  // the line came or went, or the switch stopped or started answering
    kLabels,
    kScenes,
    kLocks,
    kSchedules,  // a schedule put or deleted, or a run's record
};

struct Change {
    ChangeKind kind = ChangeKind::kRoutes;
    // kRoutes, kLocks: one bit per output (bit 0: output 1).
    std::uint8_t outputs = 0;
    // Who made it, as history tells it: "page 10.0.0.7", "line 127.0.0.1:51234", "front panel".
    std::string_view by;
    // The client whose request made it; nullptr for the switch and the service itself.
    const HubClient* client = nullptr;
    // kScenes: the scene that was saved or deleted.
    std::string_view scene;
};

// The faces, in the order in which they hear of a change: whatever order they were made in.
// History comes first, so that a client told of a change finds it there; the schedules' runner
// last, since what it starts makes changes of its own.
enum class Audience : std::size_t {
    kHistory,
    kEvents,
    kLineShare,
    kMqtt,
    kVideohub,
    kSchedules,
    kCount
};

class ChangeListener {
public:
    virtual ~ChangeListener() = default;
    // The hub's state is already the new one.
    virtual void OnChange(const Change& change) = 0;
};

}  // namespace service
