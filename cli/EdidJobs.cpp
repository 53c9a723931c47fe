// edid show, save, apply, default and cta.
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "cli/DisplayInput.h"
#include "cli/EdidDecode.h"
#include "cli/Failure.h"
#include "cli/FileReplacement.h"
#include "cli/Jobs.h"
#include "cli/Output.h"
#include "cli/PortName.h"
#include "cli/SettingsInput.h"
#include "cli/SwitchSession.h"
#include "edid/CtaEdid.h"
#include "edid/DisplayMatch.h"
#include "edidjson/SettingsJson.h"
#include "protocol/Digits.h"

namespace cli {
namespace {

SwitchSession OpenLink(const Invocation& invocation) {
    return SwitchSession(PortName(invocation), invocation.timeoutMs, invocation.verbose);
}

// Asks the switch for an input's (1..4) settings.
PortEdidConfig ReadSettings(SwitchSession& link, const std::string& what, int input) {
    // Users count inputs from 1, the request and the session's state from 0, so input 4 is index
    // 3. The answer is taken from the session's state, which is why the exchange must come first;
    // the dereference needs that entry to be filled by then.
    link.Exchange(what, session::Request::ReadEdid(input - 1));
    return *link.State().edid[input - 1];
}

// The modes without a composed EDID, as a message names them.
std::string ModeText(std::int32_t mode) {
    switch (mode) {
        case kEdidModeDip:
            return "DIP mode";
        case kEdidModeCopy:
            return "copy mode (\"Copy From TV\")";
        default:
            return "mode " + std::to_string(mode);
    }
}

// The settings matched to a display's EDID, its notes said.
PortEdidConfig MatchedTo(const NamedDisplay& display) {
    // The pointer and the count of 1 pass the single display as a list of one. The notes are
    // printed before the settings go back to the caller, so the user sees them before `edid apply`
    // opens the port.
    const EdidMatch match = MatchDisplays({&display, 1});
    PrintNotes(match.notes);
    return match.settings;
}

// The settings of a settings file, or those matched to a display's EDID.
PortEdidConfig SettingsOrDisplay(const std::string& source) {
    // A "drm:" source goes to ReadDisplay and is not read as an input text. For the rest the
    // content decides, not the file's name: text that IsEdidText accepts is matched as a display,
    // and other text must parse as settings.
    if (source.starts_with("drm:"))
        return MatchedTo(ReadDisplay(source));
    const std::string text = ReadInputText(source);
    if (IsEdidText(text))
        return MatchedTo(ParseDisplay(source, text));
    return ParseSettingsText(source, text);
}

// The EDID's bytes to `file`, "-" standard output.
void WriteBinary(const std::string& file, const CtaEdid& edid) {
    // The string serves as a byte container here: built from a range, it keeps zero bytes, and its
    // size() is the EDID's full length.
    const std::string bytes(edid.begin(), edid.end());
    if (file != "-") {
        FileReplacement replacement(file);
        replacement.Commit(bytes);
        return;
    }
    // fwrite may do no more than fill the stream's buffer. The flush makes a failed write, such as
    // one to a full disk, show up here while it can still become a Failure.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0)
        throw Failure(kExitUsage, "--bin -: standard output did not take the EDID");
}

}  // namespace

void RunEdidShow(const Invocation& invocation, const Operands& operands) {
    const int input = ParseNumber(operands[0], "INPUT");
    SwitchSession link = OpenLink(invocation);
    const PortEdidConfig config = ReadSettings(link, "edid show " + operands[0], input);
    Print(EdidResult(input, config, ""), invocation.json);
}

void RunEdidSave(const Invocation& invocation, const Operands& operands) {
    const int input = ParseNumber(operands[0], "INPUT");
    const std::string& file = operands[1];
    // This must stay ahead of OpenLink. When opening the link or reading the settings throws,
    // Commit is not reached and the user's file is not replaced.
    FileReplacement replacement(file);
    SwitchSession link = OpenLink(invocation);
    const PortEdidConfig config = ReadSettings(link, "edid save " + operands[0], input);
    replacement.Commit(edidjson::SettingsFileText(config));
    Print(EdidResult(input, config, "saved to " + file, file), invocation.json);
}

void RunEdidApply(const Invocation& invocation, const Operands& operands) {
    const int input = ParseNumber(operands[0], "INPUT");
    // The source is read and parsed in full before the link is opened, so a bad file ends the
    // command with nothing sent.
    const PortEdidConfig config = SettingsOrDisplay(operands[1]);
    SwitchSession link = OpenLink(invocation);
    link.Exchange("edid apply " + operands[0], session::Request::ApplyEdid(input - 1, config));
    // What is printed is the set that was sent, once Exchange has returned; it is not read back
    // from the switch.
    Print(EdidResult(input, config, "applied"), invocation.json);
}

void RunEdidDefault(const Invocation& invocation, const Operands& operands) {
    const int input = ParseNumber(operands[0], "INPUT");
    const std::string what = "edid default " + operands[0];
    SwitchSession link = OpenLink(invocation);
    // As the window's "Default Setting": the input keeps its mode and copy source.
    PortEdidConfig config = ReadSettings(link, what, input);
    // Changes `config` in place. The set read above is the starting point because the whole of it
    // is sent back, including the fields the defaults leave alone.
    LoadDefaultEdid(config);
    link.Exchange(what, session::Request::ApplyEdid(input - 1, config));
    Print(EdidResult(input, config, "default settings applied"), invocation.json);
}

void RunEdidCta(const Invocation& invocation, const Operands& operands) {
    const std::string& source = operands[0];
    const std::string what = "edid cta " + source;
    // 0 means that `source` names no port, and it is then read as a settings file. The distinction
    // is kept in `fromSwitch` because it later decides the exit code.
    const int input = PortNumberOf(source);
    const bool fromSwitch = input != 0;
    PortEdidConfig config{};
    if (fromSwitch) {
        // The session lives in this block alone, so it is gone before the encoding, the output and
        // a possible run of edid-decode.
        SwitchSession link = OpenLink(invocation);
        config = ReadSettings(link, what, input);
    } else {
        config = ReadSettingsFile(source);
    }
    std::optional<CtaEdid> edid;
    try {
        // There are two ways to get no EDID: an exception when the set does not fit, and an empty
        // optional when its mode has no composed EDID. Each gets its own message below.
        edid = EncodeCtaEdid(config);
    } catch (const std::length_error& error) {
        // The encoder checks every block's room; a set that does not fit is the set's fault.
        throw Failure(fromSwitch ? kExitSwitch : kExitUsage,
                      what + ": the set does not fit in an EDID (" + error.what() + ")");
    }
    if (!edid)
        throw Failure(kExitSwitch, what + ": the set is in " + ModeText(config.nEdidMode) +
                                       "; only \"PC Set EDID Mode\" has a composed EDID");
    if (!invocation.bin.empty()) {
        // With "-" the bytes are all that standard output may carry, so the command returns before
        // any text is printed and --decode has no effect. With a file name it goes on to print the
        // usual result as well.
        WriteBinary(invocation.bin, *edid);
        if (invocation.bin == "-")
            return;
    }
    const std::string hex = CtaEdidHex(*edid);
    if (!invocation.decode) {
        Print(CtaEdidResult(source, hex, {}), invocation.json);
        return;
    }
    // Without edid-decode the EDID itself is still worth having; the note follows it.
    std::string decoded;
    try {
        decoded = RunEdidDecode(hex);
    } catch (const Failure&) {
        // The rethrow skips the last Print, so the result is printed here first. The command still
        // ends with the failure's exit code, although the EDID was shown.
        Print(CtaEdidResult(source, hex, {}), invocation.json);
        throw;
    }
    Print(CtaEdidResult(source, hex, decoded), invocation.json);
}

}  // namespace cli
