#include "service/Options.h"

#include <boost/program_options.hpp>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "serial/PortNames.h"

namespace service {
namespace {

namespace po = boost::program_options;

constexpr int kMaxTimeoutMs = 60'000;
constexpr double kMaxPollSeconds = 86'400;
constexpr std::size_t kMaxNameLength = 64;

po::options_description Table() {
    po::options_description table("Options (and, without the dashes, keys of the config file)");
    // clang-format off
    table.add_options()
        ("port", po::value<std::string>()->value_name("PORT"), "the switch: COMn, a device path, tcp://HOST:PORT or rfc2217://HOST:PORT")
        ("name", po::value<std::string>()->value_name("NAME")->default_value("switch"), "this switch's name: letters, digits, - and _")
        ("config", po::value<std::string>()->value_name("FILE"), "read options from FILE (key = value); the command line wins")
        ("listen", po::value<std::string>()->value_name("ADDR:PORT")->default_value("127.0.0.1:8420"), "HTTP API, events and the page: ADDR:PORT")
        ("token-file", po::value<std::string>()->value_name("FILE"), "the token every API request must carry; required for an address other than loopback")
        ("line-share", po::value<std::string>()->value_name("ADDR:PORT")->default_value("127.0.0.1:4920"), "the switch's own protocol, shared: ADDR:PORT, or off")
        ("line-share-from", po::value<std::string>()->value_name("CIDR,..."), "networks that may use a line share not on loopback: CIDR,...")
        ("timeout", po::value<int>()->value_name("MS")->default_value(kDefaultTimeoutMs), "wait MS milliseconds for the switch's answer")
        ("poll", po::value<double>()->value_name("SECONDS")->default_value(kDefaultPollSeconds), "read the routes when idle every SECONDS (0: never)")
        ("state-dir", po::value<std::string>()->value_name("DIR"), "labels and scenes ($STATE_DIRECTORY, else ~/.local/state/korvex/NAME)")
        ("mqtt", po::value<std::string>()->value_name("URL"), "an MQTT broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]")
        ("mqtt-cafile", po::value<std::string>()->value_name("FILE"), "mqtts: the certificate authorities (PEM) to check the broker against")
        ("mqtt-user", po::value<std::string>()->value_name("USER"), "the user name at the broker")
        ("mqtt-password-file", po::value<std::string>()->value_name("FILE"), "the broker's password, read from FILE")
        ("mqtt-prefix", po::value<std::string>()->value_name("PREFIX")->default_value("korvex"), "topics are PREFIX/NAME/...")
        ("discovery-prefix", po::value<std::string>()->value_name("PREFIX")->default_value("homeassistant"), "Home Assistant's discovery prefix; empty for none")
        ("verbose", po::bool_switch(), "log every command and reply")
        ("help", po::bool_switch(), "show this help")
        ("version", po::bool_switch(), "show the version");
    // clang-format on
    return table;
}

bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength)
        return false;
    for (const char ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_')
            return false;
    }
    return true;
}

std::string ReadToken(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw OptionsError("--token-file " + path + ": cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    std::string token = text.str();
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back())))
        token.pop_back();
    if (token.empty())
        throw OptionsError("--token-file " + path + ": the file holds no token");
    for (const char ch : token) {
        // The token travels in a header and a cookie: printable characters only.
        if (ch <= ' ' || ch == 0x7F || ch == ';' || ch == ',' || ch == '"' || ch == '\\')
            throw OptionsError("--token-file " + path +
                               ": the token may hold no blanks, control characters, ; , \" or \\");
    }
    return token;
}

// A topic level or levels: no wildcards, no empty level, no NUL.
bool ValidTopicPrefix(const std::string& prefix) {
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/' ||
        prefix.find("//") != std::string::npos)
        return false;
    for (const char ch : prefix) {
        if (ch == '+' || ch == '#' || static_cast<unsigned char>(ch) < 0x20)
            return false;
    }
    return true;
}

std::string ReadPassword(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw OptionsError("--mqtt-password-file " + path + ": cannot be read");
    std::string password;
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty())
        throw OptionsError("--mqtt-password-file " + path + ": the first line is empty");
    return password;
}

std::string DefaultStateDir(const std::string& name) {
    if (const char* systemd = std::getenv("STATE_DIRECTORY"); systemd != nullptr && *systemd)
        return std::string(systemd).substr(0, std::string(systemd).find(':'));
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/')
        return std::string(state) + "/korvex/" + name;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/')
        throw OptionsError("no --state-dir, and neither STATE_DIRECTORY nor HOME is set");
    return std::string(home) + "/.local/state/korvex/" + name;
}

}  // namespace

std::string OptionsHelp() {
    std::ostringstream text;
    text << "Usage: korvexd --port PORT [OPTIONS]\n"
            "Holds the line to one KORVEX 4x4 HDMI matrix switch and serves it to every client\n"
            "at once: an HTTP API with live events, a page for the room, and a line share that\n"
            "speaks the switch's own protocol.\n\n"
         << Table();
    return text.str();
}

Action ParseOptions(int argc, const char* const* argv, ServiceOptions& options) {
    const po::options_description table = Table();
    po::variables_map values;
    try {
        po::store(po::command_line_parser(argc, argv).options(table).run(), values);
        if (values.count("config")) {
            const std::string path = values["config"].as<std::string>();
            std::ifstream config(path);
            if (!config)
                throw OptionsError("--config " + path + ": cannot be read");
            // Stored after the command line: what that gave is kept.
            po::store(po::parse_config_file(config, table), values);
        }
        po::notify(values);
    } catch (const po::error& error) {
        throw OptionsError(error.what());
    }
    if (values["help"].as<bool>())
        return Action::kHelp;
    if (values["version"].as<bool>())
        return Action::kVersion;

    if (!values.count("port"))
        throw OptionsError("--port is required: the switch's device or address");
    options.port = values["port"].as<std::string>();
    // A name that can stand for no device would be tried again and again for nothing.
    if (std::string why = serial::CheckPortName(options.port); !why.empty())
        throw OptionsError("--port " + options.port + ": " + why);
    options.name = values["name"].as<std::string>();
    if (!ValidName(options.name))
        throw OptionsError("--name \"" + options.name + "\": use 1 to 64 letters, digits, - and _");
    if (std::string why = ParseListenAddress(values["listen"].as<std::string>(), options.listen);
        !why.empty())
        throw OptionsError("--listen: " + why);
    if (values.count("token-file"))
        options.token = ReadToken(values["token-file"].as<std::string>());
    if (options.token.empty() && !IsLoopback(options.listen.address()))
        throw OptionsError("--listen " + values["listen"].as<std::string>() +
                           " is not on loopback: give --token-file, so that nobody else gets in");
    if (const std::string share = values["line-share"].as<std::string>(); share != "off") {
        boost::asio::ip::tcp::endpoint endpoint;
        if (std::string why = ParseListenAddress(share, endpoint); !why.empty())
            throw OptionsError("--line-share: " + why);
        options.lineShare = endpoint;
    }
    if (!options.lineShare) {
        if (values.count("line-share-from"))
            throw OptionsError("--line-share-from names who may use the line share, which is off");
    } else if (values.count("line-share-from")) {
        if (std::string why =
                ParseNetworks(values["line-share-from"].as<std::string>(), options.lineShareFrom);
            !why.empty())
            throw OptionsError("--line-share-from: " + why);
    } else if (!IsLoopback(options.lineShare->address())) {
        throw OptionsError("--line-share " + values["line-share"].as<std::string>() +
                           " is not on loopback: it has no password, so --line-share-from must "
                           "name the networks that may use it");
    }
    options.timeoutMs = values["timeout"].as<int>();
    if (options.timeoutMs < 1 || options.timeoutMs > kMaxTimeoutMs)
        throw OptionsError("--timeout takes 1 to " + std::to_string(kMaxTimeoutMs) + " ms");
    options.pollSeconds = values["poll"].as<double>();
    if (!(options.pollSeconds >= 0 && options.pollSeconds <= kMaxPollSeconds))
        throw OptionsError("--poll takes 0 (never) to 86400 seconds");
    options.stateDir = values.count("state-dir") ? values["state-dir"].as<std::string>()
                                                 : DefaultStateDir(options.name);
    options.verbose = values["verbose"].as<bool>();

    if (values.count("mqtt")) {
        BrokerAddress broker;
        if (std::string why = ParseBrokerUrl(values["mqtt"].as<std::string>(), broker);
            !why.empty())
            throw OptionsError("--mqtt: " + why);
        options.mqtt = broker;
    }
    const bool mqttOption = values.count("mqtt-cafile") || values.count("mqtt-user") ||
                            values.count("mqtt-password-file");
    if (mqttOption && !options.mqtt)
        throw OptionsError("--mqtt-cafile, --mqtt-user and --mqtt-password-file need --mqtt");
    if (values.count("mqtt-cafile")) {
        options.mqttCaFile = values["mqtt-cafile"].as<std::string>();
        if (!options.mqtt->tls)
            throw OptionsError("--mqtt-cafile is for mqtts:// brokers");
    }
    if (values.count("mqtt-user"))
        options.mqttUser = values["mqtt-user"].as<std::string>();
    if (values.count("mqtt-password-file")) {
        if (options.mqttUser.empty())
            throw OptionsError("--mqtt-password-file needs --mqtt-user");
        options.mqttPassword = ReadPassword(values["mqtt-password-file"].as<std::string>());
    }
    options.mqttPrefix = values["mqtt-prefix"].as<std::string>();
    if (!ValidTopicPrefix(options.mqttPrefix))
        throw OptionsError("--mqtt-prefix \"" + options.mqttPrefix +
                           "\": topic levels without +, # or empty levels");
    options.discoveryPrefix = values["discovery-prefix"].as<std::string>();
    if (!options.discoveryPrefix.empty() && !ValidTopicPrefix(options.discoveryPrefix))
        throw OptionsError("--discovery-prefix \"" + options.discoveryPrefix +
                           "\": topic levels without +, # or empty levels, or empty for none");
    return Action::kRun;
}

}  // namespace service
