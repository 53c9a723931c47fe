// edid match and edid displays: the displays' own EDIDs, read here, nothing sent.
#include <vector>

#include "cli/DisplayInput.h"
#include "cli/DrmDisplays.h"
#include "cli/FileReplacement.h"
#include "cli/Jobs.h"
#include "cli/Output.h"
#include "edidjson/SettingsJson.h"

namespace cli {

// Reads every display before anything is written, so a source that cannot be read or parsed throws
// while the output file is still untouched. The match is made over all displays together, not one
// after another.
void RunEdidMatch(const Invocation& invocation, const Operands& operands) {
    std::vector<NamedDisplay> displays;
    for (const std::string& source : operands)
        displays.push_back(ReadDisplay(source));
    const EdidMatch match = MatchDisplays(displays);
    if (!invocation.output.empty()) {
        FileReplacement replacement(invocation.output);
        replacement.Commit(edidjson::SettingsFileText(match.settings));
    }
    PrintNotes(match.notes);
    Print(MatchResult(match, invocation.output), invocation.json);
}

void RunEdidDisplays(const Invocation& invocation, const Operands&) {
    std::vector<ListedDisplay> listed;
    for (const DrmConnector& connector : DrmConnectors(DrmFolder())) {
        ListedDisplay display{connector.name, "", "", connector.edid.size(), ""};
        // A broken EDID is caught for each connector by itself: its row keeps the connector and
        // byte count, leaves name and serial empty and carries the fault, and the other displays
        // are still listed.
        try {
            const DisplayEdid edid = ReadDisplayEdid(connector.edid);
            display.name = edid.name;
            display.serial = edid.serial;
        } catch (const EdidFault& fault) {
            display.fault = fault.what();
        }
        listed.push_back(display);
    }
    Print(DisplaysResult(listed), invocation.json);
}

}  // namespace cli
