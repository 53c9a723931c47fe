// Who may use the API: the token (compared in constant time, never logged or put in a URL), the
// Host a request names (no DNS rebinding), and the Origin of a request that changes something.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace service {

inline constexpr char kTokenCookie[] = "korvex_token";

class Security {
public:
    // `names`: the names the service is reached by besides IP addresses and localhost.
    Security(std::string token, unsigned short port, std::vector<std::string> names);

    // The port the service listens on, once it is known (a listener on port 0 gets one).
    void SetPort(unsigned short port) { m_port = port; }

    bool TokenRequired() const { return !m_token.empty(); }
    // The token of an Authorization header ("Bearer TOKEN") or a Cookie header.
    bool Authorized(std::string_view authorization, std::string_view cookie) const;
    bool TokenMatches(std::string_view candidate) const;
    // The value of the Set-Cookie header that lets the page in.
    std::string SessionCookie() const;

    // A Host header that names this service: an IP address, localhost or one of the names,
    // with the port the service listens on.
    bool HostAllowed(std::string_view host) const;
    // An Origin header of a request that changes something: this service's own origin.
    bool OriginAllowed(std::string_view origin, std::string_view host) const;

private:
    std::string m_token;
    unsigned short m_port;
    std::vector<std::string> m_names;
};

// The names of this machine: its host name, the name with its domain, and NAME.local.
std::vector<std::string> MachineNames();

}  // namespace service
