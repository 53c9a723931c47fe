// What a token is for: reading the metrics, viewing, controlling every output or some of them,
// or everything. Read from a tokens file's line, shown in it and in a refusal.
#pragma once

#include <string>
#include <string_view>

#include "service/access/Outputs.h"

namespace service::access {

enum class RoleKind { kMetrics, kView, kControl, kControlOf, kAdmin };

struct Role {
    RoleKind kind = RoleKind::kView;
    OutputBits outputs = 0;  // kControlOf only: the outputs it may control

    bool operator==(const Role&) const = default;
};

// "metrics", "view", "control", "control:OUTPUTS" (as ReadOutputs takes them, of `outputs`
// outputs) or "admin". Returns why `text` is none of them, or "" with `role` set.
std::string ReadRole(std::string_view text, int outputs, Role& role);

// As a tokens file has it: "control:1,2".
std::string RoleText(const Role& role);
// As a refusal names it: "control of outputs 1,2".
std::string DescribeRole(const Role& role);

}  // namespace service::access
