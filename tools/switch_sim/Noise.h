// Line noise for tests of the program's reply decoder: blanks, line ends and junk characters
// around a message, never inside it and never a character that could open, close or extend a
// frame (hex digits, "S", "L").
#pragma once

#include <random>
#include <string>
#include <string_view>

namespace switch_sim {

std::string AddNoise(std::string_view message, std::mt19937& random);

}  // namespace switch_sim
