// The displays connected to this computer, as the kernel's DRM subsystem shows them: one folder
// per connector under /sys/class/drm, each with the display's EDID in its file "edid" (empty
// when nothing is connected).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct DrmConnector {
    std::string name;  // "card0-HDMI-A-1"
    std::vector<std::uint8_t> edid;
};

// KORVEX_DRM_DIR, else /sys/class/drm.
std::string DrmFolder();

// The connectors of `folder` whose EDID is not empty, by name. A folder that cannot be read
// has none.
std::vector<DrmConnector> DrmConnectors(const std::string& folder);

// The connector `name` ("card0-HDMI-A-1", or "HDMI-A-1" when one card has it) among
// `connectors`; nullptr when there is none or more than one.
const DrmConnector* FindConnector(const std::vector<DrmConnector>& connectors,
                                  const std::string& name);

}  // namespace cli
