// Who may use the API: the token (compared in constant time, never logged or put in a URL), the
// Host a request names (no DNS rebinding), and the Origin of a request that changes something.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/hub/ClientAccess.h"
#include "service/http/SignInGuard.h"
#include "service/access/Tokens.h"
#include "service/access/TrustedProxies.h"

namespace service {

inline constexpr char kTokenCookie[] = "korvex_token";
// A shorter token could be guessed; 16 bytes of base64 are 96 bits.
inline constexpr std::size_t kMinTokenLength = 16;

// Reads the token of a --token-file: the file's text less the blanks and line ends after it,
// at least kMinTokenLength bytes, printable, without blanks or ; , " \. Returns why the file
// cannot be taken (saying how to make a good one), or "" with `token` set. For the start and for
// every read again of the file.
std::string ReadTokenFile(const std::string& path, std::string& token);

class Security {
public:
    // `names`: the names the service is reached by besides IP addresses and localhost.
    Security(access::Tokens tokens, unsigned short port, std::vector<std::string> names);
    // One token, the admin of a --token-file; "" for none.
    Security(std::string_view token, unsigned short port, std::vector<std::string> names);

    // The port the service listens on, once it is known (a listener on port 0 gets one).
    void SetPort(unsigned short port) { m_port = port; }
    // New tokens (the files read again): from now on only they let in, cookies with a token
    // that is gone no longer do.
    void SetTokens(access::Tokens tokens) { m_tokens = std::move(tokens); }

    // The service is reached over HTTPS only: the page's cookie is Secure, and a Host without a
    // port names 443.
    void SetHttps(bool https) { m_https = https; }
    // From these peers, the client is the one their Forwarded or X-Forwarded-For names.
    void SetTrustedProxies(access::TrustedProxies proxies) { m_proxies = std::move(proxies); }
    // The address of the client of a request from `peer` with these header fields' values.
    boost::asio::ip::address ClientOf(const boost::asio::ip::address& peer,
                                      const std::vector<std::string_view>& forwarded,
                                      const std::vector<std::string_view>& forwardedFor) const {
        return m_proxies.ClientOf(peer, forwarded, forwardedFor);
    }

    bool TokenRequired() const { return !m_tokens.Empty(); }
    // The token of an Authorization header ("Bearer TOKEN") or a Cookie header, or nullptr.
    const access::Token* Presented(std::string_view authorization, std::string_view cookie) const;
    bool Authorized(std::string_view authorization, std::string_view cookie) const {
        return !TokenRequired() || Presented(authorization, cookie) != nullptr;
    }
    // What a client with `access` may do now that the tokens may have changed: nullopt when
    // its token is gone.
    std::optional<ClientAccess> Recheck(const ClientAccess& access) const;

    // What a request from `peer` may do with the token it carries, or the one it signs in with;
    // kGood sets `access` to what the token's role allows (everything without tokens). Wrong
    // tokens from one address are slowed and logged; a request that carries none is neither (a
    // page that has not signed in yet).
    enum class TokenCheck { kGood, kMissing, kWrong, kTooFast };
    TokenCheck CheckRequest(std::string_view authorization, std::string_view cookie,
                            const boost::asio::ip::address& peer, ClientAccess& access);
    TokenCheck CheckSignIn(std::string_view token, const boost::asio::ip::address& peer);
    // The value of the Set-Cookie header that lets the page in with `token`.
    std::string SessionCookie(std::string_view token) const;

    // A Host header that names this service: an IP address, localhost or one of the names,
    // with the port the service listens on.
    bool HostAllowed(std::string_view host) const;
    // An Origin header of a request that changes something: this service's own origin, over
    // http or https (https: the page came through a TLS proxy in front of the service).
    bool OriginAllowed(std::string_view origin, std::string_view host) const;

private:
    // A token was offered and is to be checked: kWrong and kTooFast as the guard has them.
    TokenCheck Offered(bool good, const boost::asio::ip::address& peer);

    access::Tokens m_tokens;
    unsigned short m_port;
    std::vector<std::string> m_names;
    bool m_https = false;
    access::TrustedProxies m_proxies;
    SignInGuard m_guard;
};

}  // namespace service
