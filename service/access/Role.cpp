/*
 * Converts roles between their text in a tokens file and the Role that permission checks use. One
 * table of plain names serves both reading and writing, so the two cannot drift apart; the role
 * with outputs is handled beside it and leaves its list to ReadOutputs.
 */
#include "service/access/Role.h"

#include <array>
#include <utility>

namespace service::access {
namespace {

constexpr std::string_view kScoped = "control:";

// kControlOf is absent because its text carries outputs, so each function that takes a Role tests
// for it.
constexpr std::array<std::pair<std::string_view, RoleKind>, 4> kPlain{{
    {"metrics", RoleKind::kMetrics},
    {"view", RoleKind::kView},
    {"control", RoleKind::kControl},
    {"admin", RoleKind::kAdmin},
}};

}  // namespace

std::string ReadRole(std::string_view text, int outputs, Role& role) {
    for (const auto& [name, kind] : kPlain) {
        if (text == name) {
            role = {kind, 0};
            return {};
        }
    }
    // Plain "control" has matched above. "control:" with nothing after it gets here and is refused
    // by ReadOutputs for its empty list.
    if (text.starts_with(kScoped)) {
        OutputBits bits = 0;
        if (std::string why = ReadOutputs(text.substr(kScoped.size()), outputs, bits); !why.empty())
            return "the role's outputs: " + why;
        role = {RoleKind::kControlOf, bits};
        return {};
    }
    // The text is not shown: a line with its fields out of order may hold the secret here.
    return "the role is none of metrics, view, control, control:OUTPUTS (as 1,3 or 1-3), admin";
}

std::string RoleText(const Role& role) {
    // The list is written out singly: a role read from "control:1-3" becomes "control:1,2,3",
    // which ReadRole takes as the same role.
    if (role.kind == RoleKind::kControlOf)
        return std::string(kScoped) + OutputList(role.outputs);
    for (const auto& [name, kind] : kPlain) {
        if (kind == role.kind)
            return std::string(name);
    }
    return {};
}

std::string DescribeRole(const Role& role) {
    if (role.kind == RoleKind::kControlOf)
        return "control of " + NamedOutputs(role.outputs);
    return RoleText(role);
}

}  // namespace service::access
