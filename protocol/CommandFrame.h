// Command frames to the switch: "S", "R" or "W", " 0" and the register digit, payload fields
// of hex digits each after a blank, and "L". Built in zero-filled buffers of fixed size.
#pragma once

#include <cstddef>
#include <cstdint>

template <std::size_t N>
struct CommandFrame {
    char text[N] = {};  // NUL-terminated
    const char* c_str() const { return text; }
};

// "0".."9" for 0..9, "A".."F" for 10..15.
char NibbleToHex(std::int32_t value);

// "SW 0o 0iL": route output o to input i (indexes 0..3).
CommandFrame<10> RouteCommand(std::int32_t output, std::int32_t input);
// "SR 04 L": ask for all four routes.
CommandFrame<8> QueryAllRoutesCommand();
