/*
 * Decides who gets in by token, Host and Origin. CheckRequest and CheckSignIn look the token up in
 * m_tokens and pass the result through Offered, where the guard has the first word. A token that
 * passes becomes a ClientAccess carrying its digest, by which Recheck finds it again after
 * SetTokens. HostAllowed and OriginAllowed use no tokens; the former depends on the port and HTTPS
 * setting, so those must be set before requests are judged.
 */
#include "service/http/Security.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <optional>

#include "files/WholeFile.h"
#include "net/HostPort.h"
#include "service/base/Address.h"
#include "service/base/Log.h"

namespace service {
namespace {

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts matter: std::tolower is undefined for a negative char.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// More than any token needs; a larger file is not a token file.
constexpr std::size_t kMaxTokenFile = 4096;

}  // namespace

// `token` is assigned only after every check has passed, so a refused file leaves the caller's
// token as it was.
std::string ReadTokenFile(const std::string& path, std::string& token) {
    std::string text;
    if (std::string why = files::ReadWhole(path, text, kMaxTokenFile); !why.empty())
        return "cannot be read: " + why;
    // The command in howTo ends the file with a newline, which the character check below would
    // refuse.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    const std::string howTo =
        "make one with: (umask 077 && head -c 32 /dev/urandom | base64 >" + path + ")";
    if (text.empty())
        return "the file holds no token; " + howTo;
    // A ; would also end the cookie pair early in Presented, which cuts the header there.
    for (const char ch : text) {
        // The token travels in a header and a cookie: printable characters only.
        if (ch <= ' ' || ch == 0x7F || ch == ';' || ch == ',' || ch == '"' || ch == '\\')
            return "the token may hold no blanks, control characters, ; , \" or \\";
    }
    // Measured after trimming. The suggested command gives 44 characters for its 32 bytes, well
    // over the 16 needed.
    if (text.size() < kMinTokenLength)
        return "the token is " + std::to_string(text.size()) + " bytes, fewer than " +
               std::to_string(kMinTokenLength) + "; " + howTo;
    token = std::move(text);
    return {};
}

Security::Security(access::Tokens tokens, unsigned short port, std::vector<std::string> names)
    : m_tokens(std::move(tokens)), m_port(port), m_names(std::move(names)) {}

Security::Security(std::string_view token, unsigned short port, std::vector<std::string> names)
    : m_port(port), m_names(std::move(names)) {
    // Only the digest is kept, not the token itself. With "" m_tokens stays empty, TokenRequired
    // is false and every client gets full access.
    if (!token.empty())
        m_tokens.Add({std::string(access::kOldTokenName),
                      {access::RoleKind::kAdmin, 0},
                      access::Sha256(token),
                      "--token-file"});
}

// The header is tried first; when its token matches nothing, the cookies still get their turn.
const access::Token* Security::Presented(std::string_view authorization,
                                         std::string_view cookie) const {
    constexpr std::string_view kBearer = "Bearer ";
    // Strictly longer, so "Bearer " with nothing after it is not looked up. The scheme's case does
    // not matter, the token's does.
    if (authorization.size() > kBearer.size() &&
        EqualsIgnoringCase(authorization.substr(0, kBearer.size()), kBearer)) {
        if (const access::Token* token = m_tokens.Match(Trim(authorization.substr(kBearer.size()))))
            return token;
    }
    // Takes one pair per turn: "a=1; korvex_token=abc" gives "a=1", which is skipped, then
    // "korvex_token=abc" once its leading blank is trimmed.
    while (!cookie.empty()) {
        const std::size_t end = cookie.find(';');
        const std::string_view pair = Trim(cookie.substr(0, end));
        // The last pair has no ; after it. Without the npos case, npos + 1 would wrap to 0 and the
        // loop would read the same text forever.
        cookie = end == std::string_view::npos ? std::string_view() : cookie.substr(end + 1);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || pair.substr(0, equals) != kTokenCookie)
            continue;
        // Split at the first =, so the = padding of a base64 token stays in the value. A cookie
        // that matches nothing does not end the search, as the name may occur twice.
        if (const access::Token* token = m_tokens.Match(pair.substr(equals + 1)))
            return token;
    }
    return nullptr;
}

namespace {

ClientAccess AccessOf(const access::Token& token) {
    return ClientAccess::Of(token.name, token.role, token.digest);
}

}  // namespace

// Access without a digest did not come from a listed token and is returned unchanged. Otherwise
// the name and role are taken from the current token, so a changed role takes effect here.
std::optional<ClientAccess> Security::Recheck(const ClientAccess& access) const {
    if (!access.digest)
        return access;
    for (const access::Token& token : m_tokens.All()) {
        if (access::SameDigest(token.digest, *access.digest))
            return AccessOf(token);
    }
    return std::nullopt;
}

// The guard is asked before `good` is looked at: during the wait even a right token gets kTooFast,
// so the answer reveals nothing about it. Only a wrong token reaches Failed; attempts refused as
// too fast do not lengthen the wait.
Security::TokenCheck Security::Offered(bool good, const boost::asio::ip::address& peer) {
    const SignInGuard::Clock::time_point now = SignInGuard::Clock::now();
    if (!m_guard.Admit(peer, now))
        return TokenCheck::kTooFast;
    if (good)
        return TokenCheck::kGood;
    if (const std::optional<std::string> line = m_guard.Failed(peer, now))
        Log(Priority::kWarning, *line);
    return TokenCheck::kWrong;
}

// `access` is written only with kGood; for the other results the caller's value stays.
Security::TokenCheck Security::CheckRequest(std::string_view authorization, std::string_view cookie,
                                            const boost::asio::ip::address& peer,
                                            ClientAccess& access) {
    if (!TokenRequired()) {
        access = ClientAccess::Everything();
        return TokenCheck::kGood;
    }
    // Nothing offered is not a failure, so it returns before the guard is asked. An Authorization
    // value of whatever scheme counts as an offer.
    if (authorization.empty() && cookie.find(kTokenCookie) == std::string_view::npos)
        return TokenCheck::kMissing;
    const access::Token* token = Presented(authorization, cookie);
    const TokenCheck check = Offered(token != nullptr, peer);
    // kGood comes back only when `token` was not null, which makes the dereference valid.
    if (check == TokenCheck::kGood)
        access = AccessOf(*token);
    return check;
}

// Shares the guard with CheckRequest, so failures in one also slow the other.
Security::TokenCheck Security::CheckSignIn(std::string_view token,
                                           const boost::asio::ip::address& peer) {
    if (!TokenRequired())
        return TokenCheck::kGood;
    return Offered(m_tokens.Match(token) != nullptr, peer);
}

// The token goes in unescaped, which relies on it holding no ; or blanks. Max-Age is 365 days in
// seconds.
std::string Security::SessionCookie(std::string_view token) const {
    return std::string(kTokenCookie) + "=" + std::string(token) +
           "; HttpOnly; SameSite=Strict; Path=/; Max-Age=31536000" + (m_https ? "; Secure" : "");
}

bool Security::HostAllowed(std::string_view host) const {
    net::HostPort parts;
    if (!net::SplitHostPort(host, parts).empty() || parts.host.empty())
        return false;
    // An unreadable port gives nullopt, which never equals m_port. With m_port 8080,
    // "localhost:8080" passes, while "localhost" means 80 (443 with HTTPS) and fails.
    const std::optional<unsigned short> port =
        parts.hasPort ? net::PortNumber(parts.port)
                      : std::optional<unsigned short>(m_https ? 443 : 80);
    if (port != m_port)
        return false;
    // An address literal needs no entry in m_names: DNS rebinding works through a name. The
    // error_code overload reports a name that is no address without throwing.
    boost::system::error_code error;
    boost::asio::ip::make_address(std::string(parts.host), error);
    if (!error || EqualsIgnoringCase(parts.host, "localhost"))
        return true;
    return std::any_of(m_names.begin(), m_names.end(), [&](const std::string& known) {
        return EqualsIgnoringCase(parts.host, known);
    });
}

// `host` is the request's own Host value, port included, so a match shows only that the two
// headers agree. That the host is this service is for HostAllowed to establish.
bool Security::OriginAllowed(std::string_view origin, std::string_view host) const {
    // Behind a proxy that speaks TLS the page's origin is https with the same host.
    return EqualsIgnoringCase(origin, "http://" + std::string(host)) ||
           EqualsIgnoringCase(origin, "https://" + std::string(host));
}

}  // namespace service
