// The switch as far as the session knows it: what the switch said, and what it acknowledged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "edid/PortEdidConfig.h"

namespace session {

inline constexpr int kOutputs = 4;
inline constexpr int kInputs = 4;

struct SwitchState {
    bool connected = false;
    // False once several commands in a row went unanswered on an open line; true again at the
    // first reply.
    bool answering = true;
    // The input (0..3) of each output; empty until the switch told it, or when what it told was
    // no input.
    std::array<std::optional<std::int32_t>, kOutputs> routes;
    // Each input's EDID settings, once read or applied.
    std::array<std::optional<PortEdidConfig>, kInputs> edid;
};

}  // namespace session
