/*
 * Tells an HTTP request line from a line of a face's own protocol by its shape alone. "HTTP/1."
 * anywhere settles it; otherwise the first word must be a possible method and what follows must
 * start like a request target.
 */
#include "service/CrossProtocolGuard.h"

#include <algorithm>

namespace service {

namespace {

// The characters of a method: fetch() sends any token as the method, not only the known ones.
bool IsTokenChar(char c) {
    static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           kSymbols.find(c) != std::string_view::npos;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool LooksLikeHttpRequest(std::string_view line) {
    if (line.find("HTTP/1.") != std::string_view::npos)
        return true;
    const std::size_t space = line.find(' ');
    if (space == 0 || space == std::string_view::npos)
        return false;
    const std::string_view method = line.substr(0, space);
    if (!std::all_of(method.begin(), method.end(), IsTokenChar))
        return false;
    // Only the start of the target counts: "route 2 3" passes the method test, but its "2 3"
    // starts like none of these.
    const std::string_view target = line.substr(space + 1);
    return StartsWith(target, "/") || StartsWith(target, "*") || StartsWith(target, "http://") ||
           StartsWith(target, "https://");
}

}  // namespace service
