// What the switch itself sends, as a program that stands in for it (the service's line share)
// says it: its refusal of a command and its report of a route.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the switch answers a command it will not carry out.
inline constexpr std::string_view kRefusalReply = "S0900L";

// "S0o0iL" (indexes 0..3): the switch's own report of an output's route.
std::string RouteReport(std::int32_t output, std::int32_t input);
