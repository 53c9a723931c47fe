/*
 * Finds the status line in a log with one regular expression and turns its groups into a
 * KorvexdStatus.
 */
#include "support/KorvexdStatus.h"

#include <regex>

namespace {

std::uint16_t PortOf(const std::string& digits) {
    return static_cast<std::uint16_t>(std::stoul(digits));
}

}  // namespace

std::optional<KorvexdStatus> ReadKorvexdStatus(const std::string& log) {
    // Static, so that polling callers compile it once. It requires the final newline, so a
    // half-written line does not match.
    static const std::regex kStatus(
        R"(; API on (\S+):(\d+), line share (?:on (\S+):(\d+)|off), videohub (?:on (\S+):(\d+)|off); state in ([^\n]*)\n)");
    std::smatch match;
    if (!std::regex_search(log, match, kStatus))
        return std::nullopt;
    KorvexdStatus status;
    status.apiAddress = match[1];
    status.apiPort = PortOf(match[2]);
    // With "off" the groups are unmatched, and stoul would throw on the empty text.
    if (match[3].matched) {
        status.lineShareAddress = match[3];
        status.lineSharePort = PortOf(match[4]);
    }
    if (match[5].matched) {
        status.videohubAddress = match[5];
        status.videohubPort = PortOf(match[6]);
    }
    status.stateDir = match[7];
    return status;
}
