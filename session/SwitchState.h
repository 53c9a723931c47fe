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
    // The input index (0..3) of each output, stored as reported; empty until the switch told it.
    std::array<std::optional<std::int32_t>, kOutputs> routes;
    // Each input's EDID settings, once read or applied.
    std::array<std::optional<PortEdidConfig>, kInputs> edid;
};

}  // namespace session
