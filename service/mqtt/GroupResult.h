// What a room answers to a command of a group it is in, on PREFIX/NAME/result: the group, the
// command, how it ended as a fleet tool counts it, and why when it was not done.
#pragma once

#include <string>
#include <string_view>

#include "service/hub/Outcome.h"

namespace service {

// "done"; "refused": the room would not (a lock, a role, the switch said no, nothing it can
// take); "offline": the switch is away; "failed": it was taken and did not happen.
std::string_view GroupOutcome(Outcome::Kind kind);

// The result's JSON text; `reason` empty for none (null).
std::string GroupResult(std::string_view group, std::string_view command, std::string_view outcome,
                        const std::string& reason, const std::string& time);

}  // namespace service
