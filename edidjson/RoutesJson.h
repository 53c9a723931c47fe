// The routes as korvexctl --json routes and korvexd's state give them: {"1":3,...}, outputs and
// inputs from 1, null for an output whose route is not known.
#pragma once

#include <json/value.h>

#include <array>
#include <cstdint>
#include <optional>

namespace edidjson {

using Routes = std::array<std::optional<std::int32_t>, 4>;

// Only the outputs whose bits are set in `outputs` (bit 0: output 1).
Json::Value RoutesJson(const Routes& routes, std::uint8_t outputs = 0xF);

}  // namespace edidjson
