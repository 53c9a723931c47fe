/*
 * Gathers the EDIDs that the system's display connectors expose as files and picks one connector
 * out by name. DrmFolder gives the directory to look in, DrmConnectors reads it into a sorted
 * list, and FindConnector searches such a list. What FindConnector returns points into the list it
 * was given, so that list must outlive the result and stay unchanged meanwhile.
 */
#include "cli/DrmDisplays.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "files/WholeFile.h"

namespace cli {
namespace {

// An EDID has at most 256 blocks of 128 bytes.
constexpr std::size_t kMaxEdidFile = std::size_t{256} * 128;

}  // namespace

std::string DrmFolder() {
    const char* folder = std::getenv("KORVEX_DRM_DIR");
    return folder != nullptr && *folder != '\0' ? folder : "/sys/class/drm";
}

std::vector<DrmConnector> DrmConnectors(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<DrmConnector> connectors;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string text;
        const fs::path edid = entry->path() / "edid";
        // A separate error code, so that an entry without an EDID file is skipped while `error`
        // goes on reporting the state of the directory walk alone.
        std::error_code missing;
        if (!fs::is_regular_file(edid, missing) ||
            !files::ReadWhole(edid.string(), text, kMaxEdidFile).empty() || text.empty())
            continue;
        connectors.push_back({entry->path().filename().string(), {text.begin(), text.end()}});
    }
    // A directory is walked in no defined order; sorting makes the result the same from run to
    // run.
    std::sort(connectors.begin(), connectors.end(),
              [](const DrmConnector& a, const DrmConnector& b) { return a.name < b.name; });
    return connectors;
}

const DrmConnector* FindConnector(const std::vector<DrmConnector>& connectors,
                                  const std::string& name) {
    // Full names go first, so an exact match wins even where the short form would be ambiguous.
    for (const DrmConnector& connector : connectors) {
        if (connector.name == name)
            return &connector;
    }
    // Without its card: "card0-HDMI-A-1" is "HDMI-A-1".
    const DrmConnector* found = nullptr;
    for (const DrmConnector& connector : connectors) {
        const std::size_t dash = connector.name.find('-');
        if (connector.name.starts_with("card") && dash != std::string::npos &&
            connector.name.compare(dash + 1, std::string::npos, name) == 0) {
            // A second match, such as "card1-HDMI-A-1" after "card0-HDMI-A-1", leaves "HDMI-A-1"
            // ambiguous, and no connector is picked.
            if (found != nullptr)
                return nullptr;
            found = &connector;
        }
    }
    return found;
}

}  // namespace cli
