// A set of outputs as a bit each (bit 0: output 1), as the hub's changes carry them, and its
// text: "1,3", "1-3" or both ("1,3-4") when read, "1,2" when shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace service::access {

using OutputBits = std::uint32_t;
inline constexpr int kMaxOutputs = 32;

// The outputs of `text`, each 1 to `count` (at most kMaxOutputs). Returns why the text is not
// such a list, or "" with `bits` set.
std::string ReadOutputs(std::string_view text, int count, OutputBits& bits);

// "1,2,4", in order.
std::string OutputList(OutputBits bits);
// "output 3", "outputs 1,2"; "" for none.
std::string NamedOutputs(OutputBits bits);

}  // namespace service::access
