// edid-decode, the standard EDID decoder, run on an EDID to show what it advertises.
#pragma once

#include <string>

namespace cli {

// What `edid-decode --check` prints for the hex dump `hex`. Throws Failure (kExitUsage) when
// edid-decode cannot be run, with how to install it.
std::string RunEdidDecode(const std::string& hex);

}  // namespace cli
