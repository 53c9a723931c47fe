// korvexd's options: one table for the command line and the config file (`key = value`, the
// same names without dashes); the command line wins. Checked whole before anything starts.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/BrokerUrl.h"
#include "service/base/Address.h"
#include "service/access/TrustedProxies.h"

namespace service {

inline constexpr int kDefaultTimeoutMs = 2000;
inline constexpr double kDefaultPollSeconds = 10;

// A TCP face without a password (the line share, the router protocol): where it listens, and
// who may use it.
struct TcpFaceOptions {
    std::optional<boost::asio::ip::tcp::endpoint> listen;  // nullopt: off
    std::vector<Network> from;                             // empty: loopback only
    // No address was given: a port taken by another program may turn the face off rather than
    // end the start.
    bool defaulted = true;
};

struct ServiceOptions {
    std::string port;  // the switch: COMn, a path, tcp:// or rfc2217://
    std::string name = "switch";
    boost::asio::ip::tcp::endpoint listen;
    std::string token;      // read from --token-file; empty: none, allowed on loopback only
    std::string tokenFile;  // --token-file, for reading it again (ReadTokenFile); empty: none
    // --tokens-file: tokens with roles, read (access::LoadTokens) at start and on SIGHUP, where
    // a fault names FILE:LINE; empty: none.
    std::string tokensFile;
    std::vector<std::string> newToken;  // --new-token NAME ROLE
    // HTTPS on --listen with this certificate chain and key (PEM); both empty: plain HTTP.
    std::string tlsCert;
    std::string tlsKey;
    // Whose Forwarded and X-Forwarded-For are taken for the client's address.
    access::TrustedProxies trustedProxies;
    std::vector<std::string> hostNames;  // --host-name: more names the Host check accepts
    TcpFaceOptions lineShare;
    TcpFaceOptions videohub;  // the router protocol
    int timeoutMs = kDefaultTimeoutMs;
    double pollSeconds = kDefaultPollSeconds;
    std::string stateDir;
    // The schedules' time zone, an IANA name; empty: the system's.
    std::string timeZone;
    bool verbose = false;
    bool force = false;  // --forget a service that is online on the broker

    // MQTT: off without a broker.
    std::optional<net::BrokerAddress> mqtt;
    std::string mqttCaFile;
    std::string mqttCert;  // the client certificate and its key (PEM), for a broker that asks
    std::string mqttKey;
    std::string mqttUser;
    std::string mqttPassword;  // read from --mqtt-password-file; never logged
    std::string mqttPrefix = "korvex";
    std::string discoveryPrefix = "homeassistant";  // empty: no discovery
    std::string haStatusTopic = "homeassistant/status";
    std::string pageUrl;              // the page's address as other machines reach it; empty: none
    std::string area;                 // where the room is ("Building A / Floor 2"); empty: not said
    std::vector<std::string> groups;  // the groups of rooms whose commands it takes
    std::string groupPrefix = "korvex/groups";

    // --make-cert DIR: where, and the names of --cert-name (empty: the default ones).
    std::string makeCertDir;
    std::vector<std::string> certNames;
};

// Why the options cannot be taken; korvexd says it and ends with status 2.
struct OptionsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// kForget: remove what this service left retained on the broker, and end (--forget);
// kNewToken: print a fresh token and its tokens file line, and end (--new-token);
// kMakeCert: make a local certificate authority and the service's certificate, and end.
enum class Action { kRun, kHelp, kVersion, kForget, kNewToken, kMakeCert };

// Reads the command line and the config file it names into `options`. Throws OptionsError.
Action ParseOptions(int argc, const char* const* argv, ServiceOptions& options);
// The text of --help.
std::string OptionsHelp();

}  // namespace service
