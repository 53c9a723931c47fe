/*
 * Decides whether a role may do an action, from a constant table, and words the refusal. The
 * action picks the row and the role's kind the column, both by their enum values, so the orders of
 * Action, RoleKind and the table must agree; the static_asserts guard this at compile time. A
 * grant limited to a role's own outputs is then settled by comparing masks.
 */
#include "service/access/Permission.h"

#include <array>

namespace service::access {
namespace {

enum class Grant : char { kNo, kYes, kOwnOutputs };

struct Row {
    Action action;
    // By role, in the order of RoleKind: metrics, view, control, control:OUTPUTS, admin.
    std::array<Grant, 5> grants;
    // What is refused, before the outputs when it names them: "route" -> "route output 3".
    std::string_view refused;
    // Whether the refusal goes on to name the outputs; set for the actions that work on outputs.
    bool namesOutputs;
};

// One-letter names keep the grants below aligned as columns.
constexpr Grant N = Grant::kNo;
constexpr Grant Y = Grant::kYes;
constexpr Grant O = Grant::kOwnOutputs;

constexpr std::array<Row, 12> kTable{{
    {Action::kMetrics, {Y, Y, Y, Y, Y}, "read the metrics", false},
    {Action::kRead, {N, Y, Y, Y, Y}, "read anything but the metrics", false},
    {Action::kRoute, {N, N, Y, O, Y}, "route", true},
    {Action::kReadRoutes, {N, N, Y, Y, Y}, "read the routes from the switch", false},
    {Action::kApplyScene, {N, N, Y, O, Y}, "apply a scene that routes", true},
    {Action::kLock, {N, N, Y, O, Y}, "lock", true},
    {Action::kUnlock, {N, N, Y, O, Y}, "unlock", true},
    {Action::kForce, {N, N, N, N, Y}, "force unlock", true},
    {Action::kEditLabels, {N, N, N, N, Y}, "change the labels", false},
    {Action::kEditScenes, {N, N, N, N, Y}, "store or delete scenes", false},
    {Action::kApplyEdid, {N, N, N, N, Y}, "apply EDID settings", false},
    {Action::kEditSchedules, {N, N, N, N, Y}, "change the schedules", false},
}};

// A row is found by its action's number.
constexpr bool InActionOrder() {
    // A row out of place would lend its grants to another action.
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        if (kTable[i].action != static_cast<Action>(i))
            return false;
    }
    return true;
}
// The last row must be kEditSchedules's, so the table cannot stop short of it.
static_assert(InActionOrder() && kTable.back().action == Action::kEditSchedules);
// Ties the five columns to RoleKind: a kind inserted before kAdmin would shift the columns after
// it, and fails here instead.
static_assert(static_cast<std::size_t>(RoleKind::kAdmin) == 4);

}  // namespace

std::optional<std::string> Refusal(std::string_view name, const Role& role, Action action,
                                   OutputBits touched) {
    const Row& row = kTable[static_cast<std::size_t>(action)];
    // A plain kNo names every output touched; kOwnOutputs narrows this to those outside the role.
    OutputBits refused = touched;
    switch (row.grants[static_cast<std::size_t>(role.kind)]) {
        case Grant::kYes:
            return std::nullopt;
        case Grant::kOwnOutputs:
            // A role for outputs 1,2 (binary 011) and a request for 2,3 (110) leave 100, so
            // "output 3" is named. When nothing is left over, a request that touches no outputs
            // included, it is granted.
            refused = touched & ~role.outputs;
            if (refused == 0)
                return std::nullopt;
            break;
        case Grant::kNo:
            break;
    }
    std::string text = "the token \"" + std::string(name) + "\" (" + DescribeRole(role) +
                       ") may not " + std::string(row.refused);
    if (row.namesOutputs && refused != 0)
        text += " " + NamedOutputs(refused);
    return text;
}

}  // namespace service::access
