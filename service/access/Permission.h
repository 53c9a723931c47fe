// What each role may do: one row per kind of request, one column per role, and the refusal a
// request beyond its role gets. The hub asks it for every request, with the outputs the
// request touches, as it checks locks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/access/Outputs.h"
#include "service/access/Role.h"

namespace service::access {

enum class Action {
    kMetrics,        // GET /metrics
    kRead,           // every other GET, the events and the page
    kRoute,          // route outputs
    kReadRoutes,     // have the switch's routes read
    kApplyScene,     // apply a scene, with the outputs it routes
    kLock,           // lock outputs
    kUnlock,         // unlock outputs
    kForce,          // force outputs' locks open
    kEditLabels,     // labels
    kEditScenes,     // put or delete scenes
    kApplyEdid,      // apply EDID settings
    kEditSchedules,  // put, delete, enable or disable schedules
};

// Nothing when the token `name` with `role` may do `action` on the outputs `touched`; else the
// refusal: `the token "wall-12" (control of outputs 1,2) may not route output 3`. A role that
// may control some outputs refuses a request that touches any other one whole, naming those.
std::optional<std::string> Refusal(std::string_view name, const Role& role, Action action,
                                   OutputBits touched);

}  // namespace service::access
