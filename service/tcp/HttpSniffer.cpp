/*
 * Tells an HTTP request line from other traffic byte by byte, stopping at the first byte that
 * settles it. Feed gathers the line and asks Decide after each byte; a line end forces an answer
 * through LooksLikeHttpRequest, which may run the finished line through a fresh sniffer. The
 * gathered line holds no line end, so this goes no deeper.
 */
#include "service/tcp/HttpSniffer.h"

#include <algorithm>
#include <cctype>

namespace service {
namespace {

// Longer than any method a browser sends.
constexpr std::size_t kMaxMethod = 32;

// A character of an HTTP token (RFC 9110, 5.6.2).
bool IsTokenChar(char ch) {
    // The cast matters: isalnum is undefined for a negative char.
    return std::isalnum(static_cast<unsigned char>(ch)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

HttpSniffer::Verdict HttpSniffer::Feed(std::string_view bytes) {
    for (const char ch : bytes) {
        if (m_verdict != Verdict::kUndecided)
            break;
        if (ch == '\r' || ch == '\n') {
            m_verdict = LooksLikeHttpRequest(m_line) ? Verdict::kHttp : Verdict::kNotHttp;
            break;
        }
        m_line += ch;
        m_verdict = Decide();
    }
    if (m_verdict != Verdict::kUndecided)
        m_line = std::string();
    return m_verdict;
}

// A request line is METHOD SP TARGET SP VERSION (RFC 9112, 3); the target of a browser's
// request is a path, "*", an absolute URL or, for CONNECT, an authority.
HttpSniffer::Verdict HttpSniffer::Decide() {
    const std::size_t space = m_line.find(' ');
    const std::string_view method = std::string_view(m_line).substr(0, space);
    // Without a space yet, the method is all of the line so far, so a 33rd character refuses it.
    if (method.empty() || method.size() > kMaxMethod ||
        !std::all_of(method.begin(), method.end(), IsTokenChar))
        return Verdict::kNotHttp;
    if (space == std::string::npos)
        return Verdict::kUndecided;
    const std::string_view target = std::string_view(m_line).substr(space + 1);
    // "GET" is undecided, "GET " still is, and "GET /" is HTTP at its fifth byte.
    if (target.empty())
        return Verdict::kUndecided;
    if (target[0] == '/' || target[0] == '*' || method == "CONNECT")
        return Verdict::kHttp;
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (StartsWithIgnoringCase(target, scheme))
            return Verdict::kHttp;
        if (target.size() < scheme.size() && StartsWithIgnoringCase(scheme, target))
            return Verdict::kUndecided;
    }
    return Verdict::kNotHttp;
}

bool LooksLikeHttpRequest(std::string_view line) {
    if (line.find("HTTP/1.") != std::string_view::npos)
        return true;
    HttpSniffer sniffer;
    return sniffer.Feed(line) == HttpSniffer::Verdict::kHttp;
}

}  // namespace service
