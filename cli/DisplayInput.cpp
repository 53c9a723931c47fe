/*
 * Turns a source named on the command line into a parsed display. ReadDisplay sends drm: names to
 * the connectors found in the DRM folder and everything else through ReadInputText and
 * ParseDisplay; both ways end in Read, which turns an EdidFault into a usage Failure that names
 * the source.
 */
#include "cli/DisplayInput.h"

#include <span>

#include "cli/DrmDisplays.h"
#include "cli/Failure.h"
#include "cli/SettingsInput.h"

namespace cli {
namespace {

constexpr char kDrmPrefix[] = "drm:";

NamedDisplay Read(const std::string& name, std::span<const std::uint8_t> bytes) {
    try {
        return {name, ReadDisplayEdid(bytes)};
    } catch (const EdidFault& fault) {
        throw Failure(kExitUsage, name + ": " + fault.what());
    }
}

}  // namespace

NamedDisplay ParseDisplay(const std::string& file, const std::string& text) {
    return Read(InputName(file), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

NamedDisplay ReadDisplay(const std::string& source) {
    if (!source.starts_with(kDrmPrefix))
        return ParseDisplay(source, ReadInputText(source));
    // Taken only as one of the folder's own entries, so that no name reaches another path.
    const std::string folder = DrmFolder();
    const std::vector<DrmConnector> connectors = DrmConnectors(folder);
    // Looks up what follows the prefix, "HDMI-A-1" for "drm:HDMI-A-1". A file whose own name
    // starts with drm: can still be given as ./drm:name.
    const DrmConnector* connector =
        FindConnector(connectors, source.substr(std::string_view(kDrmPrefix).size()));
    if (connector == nullptr)
        throw Failure(kExitUsage, source + ": no one connector of that name with a display in " +
                                      folder + " (korvexctl edid displays lists them)");
    return Read(source, connector->edid);
}

bool IsEdidText(const std::string& text) {
    return LooksLikeEdid({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace cli
