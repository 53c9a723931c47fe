/*
 * Turns EDID bytes into a DecodedEdid by way of the external edid-decode program. The bytes go as
 * hex text into a temporary file, the command runs on that file through the shell, and its output
 * is then read line by line as a small state machine. Headings choose the current section, and the
 * lines below are stored according to it, so the same kind of timing line can land in different
 * fields. The order of the tests in the loop matters, because an earlier one consumes a line
 * before a later one sees it.
 */
#include "EdidDecodeRun.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace {

// Runs `command` through the shell; its standard output and the exit status.
std::pair<std::string, int> Run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed: " + command);
    }
    std::string output;
    char chunk[4096];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, n);
    }
    const int status = pclose(pipe);
    // WEXITSTATUS has a meaning only after a normal exit, so a command ended by a signal gives -1
    // instead.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class TempFile {
public:
    explicit TempFile(const std::string& text) {
        m_path = (std::filesystem::temp_directory_path() / "korvex-cta-XXXXXX").string();
        // mkstemp replaces the X's in place, hence the string's own buffer: afterwards m_path is
        // the real name that Path() hands out and the destructor removes.
        const int fd = mkstemp(m_path.data());
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("cannot write " + m_path);
        }
        close(fd);
    }
    ~TempFile() { std::filesystem::remove(m_path); }
    // A copy would remove the same file a second time, or while the other object still needs it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

bool StartsWith(const std::string& line, const std::string& prefix) {
    // compare() clamps the length to the line's end, so a line shorter than the prefix is simply
    // unequal.
    return line.compare(0, prefix.size(), prefix) == 0;
}

// The line must be at least as long as `prefix`, or substr throws; callers test StartsWith first
// or pass "", which just strips the indentation. If only spaces follow, the result is empty.
std::string After(const std::string& line, const std::string& prefix) {
    std::string rest = line.substr(prefix.size());
    rest.erase(0, rest.find_first_not_of(' '));
    return rest;
}

std::size_t Indent(const std::string& line) {
    // A line of nothing but spaces gives npos, which counts as greater than 0 but never equals 2
    // or 4.
    return line.find_first_not_of(' ');
}

enum class Section { None, HexDump, Vesa, Dtd, Video, Audio, Speakers, Hdmi, Other, Report };

}  // namespace

DecodedEdid RunEdidDecode(const CtaEdid& edid) {
    // The explicit span selects the other overload; passing `edid` itself would call this one
    // again.
    return RunEdidDecode(std::span<const std::uint8_t>(edid));
}

DecodedEdid RunEdidDecode(std::span<const std::uint8_t> edid) {
    std::string hex;
    for (std::size_t i = 0; i < edid.size(); ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[edid[i] >> 4];
        hex += kDigits[edid[i] & 0xF];
        // Sixteen bytes to a line: index 15 ends the first one, index 31 the second.
        hex += i % 16 == 15 ? '\n' : ' ';
    }
    // Must stay in scope until Run returns, since the command opens the file by its path.
    const TempFile input(hex);
    DecodedEdid decoded;
    // popen captures standard output alone, so 2>&1 is what brings error messages into `output`.
    std::tie(decoded.output, decoded.exitStatus) =
        Run(std::string(KORVEX_EDID_DECODE) + " --check " + input.Path() + " 2>&1");

    // "DMT 0x04:   640x480    59.940476 Hz", "DTD 1:  1920x1080   60.000000 Hz",
    // "VIC  16:  1920x1080 ...", "HDMI VIC 1:  3840x2160 ..."
    static const std::regex kTiming(R"(^\s+(DMT 0x[0-9a-f]+|DTD +\d+|VIC +(\d+)|HDMI VIC +(\d+)):)"
                                    R"(\s+(\d+x\d+i?)\s+([0-9.]+) Hz)");
    Section section = Section::None;
    // Set whenever the section becomes Report, so it is not null where that section uses it.
    std::vector<std::string>* report = nullptr;
    std::istringstream lines(decoded.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            continue;
        }
        if (line == "edid-decode (hex):") {
            section = Section::HexDump;
            continue;
        }
        // Has to come before the hex dump test below, which would otherwise swallow the separator
        // that ends the dump.
        if (StartsWith(line, "----------------")) {
            section = Section::None;
            continue;
        }
        if (section == Section::HexDump) {
            decoded.hexDump += line + "\n";
            continue;
        }
        // Tested ahead of the Report branch, so that one list can follow directly on the other.
        if (line == "Failures:" || line == "Warnings:") {
            section = Section::Report;
            report = line == "Failures:" ? &decoded.failures : &decoded.warnings;
            continue;
        }
        if (StartsWith(line, "EDID conformity:")) {
            section = Section::None;
            continue;
        }
        if (section == Section::Report) {
            if (Indent(line) > 0) {
                report->push_back(line);
            }
            continue;
        }

        // An indent of two marks a block heading. Unlisted headings select Other, which keeps
        // their detail lines out of the previous block's fields.
        if (Indent(line) == 2) {
            if (StartsWith(line, "  Established Timings") ||
                StartsWith(line, "  Standard Timings")) {
                section = Section::Vesa;
            } else if (line == "  Detailed Timing Descriptors:") {
                section = Section::Dtd;
            } else if (line == "  Video Data Block:") {
                section = Section::Video;
            } else if (line == "  Audio Data Block:") {
                section = Section::Audio;
            } else if (line == "  Speaker Allocation Data Block:") {
                section = Section::Speakers;
            } else if (StartsWith(line, "  Vendor-Specific Data Block (HDMI)")) {
                section = Section::Hdmi;
                decoded.hdmiBlock = true;
            } else {
                section = Section::Other;
                // Or-ed in, so that a later heading does not clear a flag already found.
                decoded.basicAudio |= line == "  Basic audio support";
                decoded.ycbcr444 |= line == "  Supports YCbCr 4:4:4";
                decoded.ycbcr422 |= line == "  Supports YCbCr 4:2:2";
            }
            continue;
        }

        std::smatch timing;
        const bool isTiming = std::regex_search(line, timing, kTiming);
        // The rate is rounded to whole hertz: 640x480 at 59.940476 becomes "640x480@60".
        const std::string name =
            isTiming ? timing[4].str() + "@" + std::to_string(std::lround(std::stod(timing[5])))
                     : "";
        if (isTiming) {
            const std::string kind = timing[1].str();
            if (kind.starts_with("DMT") && (section == Section::Vesa || section == Section::Dtd))
                decoded.dmtTimings.push_back(name);
            else if (kind.starts_with("DTD"))
                decoded.detailedTimings.push_back(name);
            else if (timing[2].matched && section == Section::Video) {
                decoded.vicTimings.push_back(name);
                // A VIC printed twice appears twice in vicTimings, while the map keeps the later
                // name.
                decoded.timingOfVic[std::stoi(timing[2])] = name;
            } else if (timing[3].matched && section == Section::Hdmi)
                decoded.hdmiVicTimings.push_back(name);
        }
        switch (section) {
            case Section::Vesa:
                if (isTiming) {
                    decoded.vesa.push_back(name);
                }
                break;
            case Section::Dtd:
                // Only the first timing under the heading counts; the later ones leave it alone.
                if (isTiming && decoded.preferred.empty()) {
                    decoded.preferred = name;
                }
                break;
            case Section::Video:
                if (isTiming && timing[2].matched) {
                    decoded.vics.push_back(std::stoi(timing[2]));
                }
                break;
            case Section::Audio:
                // Four spaces and a final colon open a new descriptor. "    Linear PCM:" has 15
                // characters, so substr(4, 10) yields "Linear PCM".
                if (Indent(line) == 4 && line.back() == ':') {
                    decoded.sads.push_back({line.substr(4, line.size() - 5), 0, "", ""});
                } else if (decoded.sads.empty()) {
                    break;
                } else if (StartsWith(line, "      Max channels:")) {
                    decoded.sads.back().channels = std::stoi(After(line, "      Max channels:"));
                } else if (StartsWith(line, "      Supported sample rates (kHz):")) {
                    decoded.sads.back().rates = After(line, "      Supported sample rates (kHz):");
                } else {
                    decoded.sads.back().detail = After(line, "");
                }
                break;
            case Section::Speakers:
                // Keeps the part before " - "; without that separator find gives npos and the
                // whole text stays.
                decoded.speakers.push_back(After(line, "").substr(0, After(line, "").find(" - ")));
                break;
            case Section::Hdmi:
                if (isTiming && timing[3].matched) {
                    decoded.hdmiVics.push_back(std::stoi(timing[3]));
                } else if (StartsWith(line, "    Source physical address:")) {
                    decoded.physicalAddress = After(line, "    Source physical address:");
                } else if (StartsWith(line, "    Maximum TMDS clock:")) {
                    // stoi stops at the first character after the digits, so a unit behind the
                    // number does no harm.
                    decoded.maxTmdsMhz = std::stoi(After(line, "    Maximum TMDS clock:"));
                } else if (StartsWith(After(line, ""), "DC_") || After(line, "") == "3D present") {
                    decoded.hdmiFeatures.push_back(After(line, ""));
                }
                break;
            default:
                break;
        }
    }
    // Sorting makes these two lists independent of the print order; the others keep it.
    std::sort(decoded.vesa.begin(), decoded.vesa.end());
    std::sort(decoded.vics.begin(), decoded.vics.end());
    return decoded;
}
