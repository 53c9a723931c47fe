/*
 * Checks host names and gathers the ones the service answers to. ReadHostNames parses a
 * comma-separated option, UrlHost takes the host out of a page address, and AcceptedHostNames
 * joins both with the kernel's name. The lists come out in lower case, without repeats or empty
 * entries, in the order first seen.
 */
#include "service/access/HostNames.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "service/access/Error.h"

namespace service::access {
namespace {

constexpr std::size_t kMaxName = 253;
constexpr std::size_t kMaxLabel = 63;

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return lower;
}

bool IsLabel(std::string_view label) {
    return !label.empty() && label.size() <= kMaxLabel && label.front() != '-' &&
           label.back() != '-' && std::all_of(label.begin(), label.end(), [](unsigned char ch) {
               return std::isalnum(ch) != 0 || ch == '-';
           });
}

// Compares exactly, so callers lower the case first. Empty names are dropped, which lets UrlHost's
// empty answer be passed straight in.
void AddOnce(std::vector<std::string>& names, std::string name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(std::move(name));
}

}  // namespace

bool IsDnsName(std::string_view name) {
    if (name.empty() || name.size() > kMaxName)
        return false;
    bool allDigits = true;
    // Takes one label per turn. An empty label fails, so "a..b", ".a" and "a." with its closing
    // dot are all refused.
    for (std::string_view rest = name;;) {
        const std::size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (!IsLabel(label))
            return false;
        allDigits = allDigits && std::all_of(label.begin(), label.end(),
                                             [](unsigned char ch) { return std::isdigit(ch); });
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    // "10.0.0.7" and "8420" read as addresses, not names.
    return !allDigits;
}

// Each piece must be a name by itself: an empty text, "a,,b" and "a, b" with its space all throw.
std::vector<std::string> ReadHostNames(std::string_view text) {
    std::vector<std::string> names;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        if (!IsDnsName(name))
            throw Error("--host-name: \"" + std::string(name.substr(0, kMaxName)) +
                        "\" is not a host name (letters, digits, - and dots)");
        AddOnce(names, Lower(name));
        if (comma == std::string_view::npos)
            return names;
        text.remove_prefix(comma + 1);
    }
}

std::string UrlHost(std::string_view url) {
    for (const std::string_view scheme : {"https://", "http://"}) {
        if (!url.starts_with(scheme))
            continue;
        std::string_view authority = url.substr(scheme.size());
        authority = authority.substr(0, authority.find_first_of("/?#"));
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        // An IPv6 host is full of colons, so it ends at its bracket instead: "[::1]:8420" gives
        // "::1".
        if (authority.starts_with('['))
            return Lower(authority.substr(1, authority.find(']') - 1));
        return Lower(authority.substr(0, authority.find(':')));
    }
    return {};
}

std::vector<std::string> AcceptedHostNames(std::string_view kernelName,
                                           const std::vector<std::string>& given,
                                           std::string_view pageUrl) {
    std::vector<std::string> names;
    if (!kernelName.empty()) {
        const std::string name = Lower(kernelName);
        // "Box.lan" yields "box.lan", "box" and "box.local"; a name without a dot is its own short
        // name, and AddOnce skips the repeat.
        const std::string shortName = name.substr(0, name.find('.'));
        AddOnce(names, name);
        AddOnce(names, shortName);
        AddOnce(names, shortName + ".local");
    }
    for (const std::string& name : given)
        AddOnce(names, Lower(name));
    AddOnce(names, UrlHost(pageUrl));
    return names;
}

std::string KernelHostName() {
    char name[256] = {};
    // The last byte is held back and stays zero, because a name cut to fit need not come back
    // terminated.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

}  // namespace service::access
