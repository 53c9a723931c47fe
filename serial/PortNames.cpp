/*
 * Turns port numbers into device paths and tells which port names can be used. A scan of /dev
 * keeps the names of known families, sysfs adds the facts that tell real ports from phantoms, and
 * sorting gives the list that a port number indexes from 1. An environment variable is looked up
 * first and does not shift the other numbers. No scan is kept between calls, so a number can mean
 * another device once one is plugged in or removed.
 */
#include "serial/PortNames.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "serial/PortUrl.h"

namespace serial {
namespace {

namespace fs = std::filesystem;

// The index of a family is its sort key, so moving an entry renumbers the ports.
constexpr std::string_view kFamilies[] = {"ttyUSB", "ttyACM", "ttyAMA", "rfcomm", "ttyS"};
constexpr std::size_t kNoFamily = std::size(kFamilies);

struct Placed {
    std::size_t family;
    unsigned long number;
    // Not owned: points at the candidate given to Place, which must outlive this entry.
    const TtyCandidate* candidate;
};

// The family of a name such as "ttyUSB12" and its number; kNoFamily for anything else.
Placed Place(const TtyCandidate& candidate) {
    const std::string_view name = candidate.name;
    for (std::size_t family = 0; family < kNoFamily; ++family) {
        const std::string_view prefix = kFamilies[family];
        // A name must be longer than the prefix, so a bare "ttyS" is no port.
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view digits = name.substr(prefix.size());
        // Nine digits at most keep std::stoul from throwing: 999999999 fits even a 32-bit long.
        if (digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        return {family, std::stoul(std::string(digits)), &candidate};
    }
    return {kNoFamily, 0, &candidate};
}

// Every PC-style kernel creates ttyS0 to ttyS3 (and more) whether or not a UART exists. The
// phantoms are those without a device, those on the platform bus (the legacy placeholders) and
// those whose 8250 probe found no UART (port type unknown).
bool HasHardware(const TtyCandidate& candidate) {
    if (candidate.name.rfind("ttyS", 0) != 0)
        return true;
    // A type that was not reported (-1) passes; only a reported 0 rules the port out.
    return !candidate.subsystem.empty() && candidate.subsystem != "platform" &&
           candidate.portType != 0;
}

TtyCandidate ReadFacts(const std::string& name) {
    TtyCandidate candidate{name, {}, -1};
    const fs::path sys = fs::path("/sys/class/tty") / name;
    std::error_code error;
    // The link's last component is the subsystem's name; without a link it stays empty, which
    // HasHardware takes for a phantom when the name is a ttyS one.
    const fs::path subsystem = fs::read_symlink(sys / "device" / "subsystem", error);
    if (!error)
        candidate.subsystem = subsystem.filename().string();
    std::ifstream type(sys / "type");
    // A failed number read can store 0, which would mean "unknown", so -1 is put back.
    if (!(type >> candidate.portType))
        candidate.portType = -1;
    return candidate;
}

std::vector<TtyCandidate> ScanDevices() {
    std::vector<TtyCandidate> candidates;
    std::error_code error;
    // The error_code overloads keep the scan from throwing; an error ends it with what was found
    // so far.
    for (fs::directory_iterator it("/dev", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (Place(TtyCandidate{name, {}, -1}).family != kNoFamily)
            candidates.push_back(ReadFacts(name));
    }
    return candidates;
}

}  // namespace

namespace {

// "COM" in any case followed by digits only; the digits, or "" for another name.
std::string_view ComDigits(std::string_view name) {
    if (name.size() < 4)
        return {};
    for (std::size_t i = 0; i < 3; ++i) {
        // Setting bit 0x20 turns 'C' (0x43) into 'c' (0x63), so both cases match.
        if ((name[i] | 0x20) != "com"[i])
            return {};
    }
    const std::string_view digits = name.substr(3);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })
               ? digits
               : std::string_view();
}

}  // namespace

unsigned ComPortNumber(std::string_view name) {
    const std::string_view digits = ComDigits(name);
    // Refusing a leading 0 leaves each port one number: COM7 is valid, COM07 is not. The limit of
    // two digits also keeps the sum below from overflowing.
    if (digits.empty() || digits.size() > 2 || digits[0] == '0')
        return 0;
    unsigned number = 0;
    for (const char digit : digits)
        number = number * 10 + static_cast<unsigned>(digit - '0');
    return number <= kComPortCount ? number : 0;
}

std::string CheckPortName(std::string_view name) {
    if (name.empty())
        return "no port name";
    if (ComPortNumber(name) != 0)
        return {};
    // COM0, COM07 and COM25 end here; without this step they would pass as relative paths. "COMX"
    // has no digits and goes on as a path.
    if (!ComDigits(name).empty())
        return "COMn goes from COM1 to COM" + std::to_string(kComPortCount);
    PortUrl url;
    return ParsePortUrl(name, url);
}

std::vector<std::string> OrderPortDevices(const std::vector<TtyCandidate>& candidates) {
    std::vector<Placed> placed;
    for (const TtyCandidate& candidate : candidates) {
        const Placed entry = Place(candidate);
        if (entry.family != kNoFamily && HasHardware(candidate))
            placed.push_back(entry);
    }
    // Compared as numbers, so ttyUSB2 comes before ttyUSB10, which sorting by text would turn
    // round.
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.family != b.family ? a.family < b.family : a.number < b.number;
    });
    std::vector<std::string> paths;
    paths.reserve(placed.size());
    for (const Placed& entry : placed)
        paths.push_back("/dev/" + entry.candidate->name);
    return paths;
}

namespace {

// The path that KORVEX_COMn names, or "".
std::string OverriddenPath(unsigned portnr) {
    const std::string variable = "KORVEX_COM" + std::to_string(portnr);
    const char* path = std::getenv(variable.c_str());
    return path != nullptr ? path : "";
}

}  // namespace

std::string ResolvePortPath(unsigned portnr) {
    if (portnr == 0)
        return {};
    // A variable set to an empty string counts as not set.
    if (std::string path = OverriddenPath(portnr); !path.empty())
        return path;
    const std::vector<std::string> paths = OrderPortDevices(ScanDevices());
    return portnr <= paths.size() ? paths[portnr - 1] : std::string();
}

std::vector<std::string> DescribePorts(unsigned count) {
    std::vector<std::string> descriptions;
    std::vector<std::string> present;
    bool scanned = false;  // /dev and sysfs are read once, and only if some port needs it
    for (unsigned portnr = 1; portnr <= count; ++portnr) {
        std::string path = OverriddenPath(portnr);
        if (path.empty()) {
            if (!scanned) {
                present = OrderPortDevices(ScanDevices());
                scanned = true;
            }
            // An overridden port still uses up its place: with COM1 overridden, COM2 is the second
            // device found, as in ResolvePortPath.
            if (portnr <= present.size())
                path = present[portnr - 1];
        }
        descriptions.push_back(path.empty() ? "no device" : path);
    }
    return descriptions;
}

}  // namespace serial
