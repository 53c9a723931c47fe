// The composed set that advertises what every one of some displays takes, from their EDIDs,
// within what the switch can compose, and what they have that the set cannot carry.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "edid/DisplayEdid.h"
#include "edid/PortEdidConfig.h"

struct NamedDisplay {
    std::string name;  // how notes name it when there are several: a file, "edid 2"
    DisplayEdid edid;
};

struct EdidMatch {
    PortEdidConfig settings{};       // mode "pc", copy source 1
    std::vector<std::string> notes;  // one line each
};

// One display or the common set of several; of none, an empty set.
EdidMatch MatchDisplays(std::span<const NamedDisplay> displays);
