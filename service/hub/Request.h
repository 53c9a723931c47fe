// What a face asks of the hub, as one value whatever the face: each verb is one alternative,
// and the hub's table of verbs says what each needs and touches. Outputs and inputs are 1..4.
#pragma once

#include <json/value.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "edid/PortEdidConfig.h"
#include "service/state/Labels.h"
#include "service/state/Locks.h"
#include "service/state/RouteSet.h"
#include "session/Request.h"

namespace service {

// Routes as output, input pairs in the order they are to be sent.
using RouteList = std::vector<std::pair<int, int>>;

namespace verb {

// Each output in output order, each once the one before is acknowledged.
struct Routes {
    RouteSet routes;
};
// The same, in the order given (a router panel's salvo).
struct RoutesInOrder {
    RouteList routes;
};
struct ReadRoutes {};
// An input's settings, read from the switch into its state.
struct ReadEdid {
    int input;
};
struct ApplyEdid {
    int input;
    PortEdidConfig settings;
};
// A command as another program wrote it, sent as it was written.
struct Forward {
    session::Request command;
};
struct Labels {
    service::Labels labels;
};
struct PutScene {
    std::string name;
    RouteSet routes;
};
struct DeleteScene {
    std::string name;
};
// Its routes, as Routes.
struct ApplyScene {
    std::string name;
};
// Adds or replaces a schedule: its document as put, checked against the scenes and the time.
struct PutSchedule {
    std::string name;
    Json::Value document;
};
struct DeleteSchedule {
    std::string name;
};
// Locks, unlocks or forces open outputs for the client's owner, all or nothing.
struct Locks {
    LockRequest locks;
};

}  // namespace verb

using Request =
    std::variant<verb::Routes, verb::RoutesInOrder, verb::ReadRoutes, verb::ReadEdid,
                 verb::ApplyEdid, verb::Forward, verb::Labels, verb::PutScene, verb::DeleteScene,
                 verb::ApplyScene, verb::Locks, verb::PutSchedule, verb::DeleteSchedule>;

}  // namespace service
