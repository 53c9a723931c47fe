/*
 * Turns the command line and an optional config file into a ServiceOptions, and picks the Action
 * the process is to perform. ParseOptions stores the command line first and then lets ConfigFile
 * add the file's lines to the same variables map, so a value that is already given stays. After
 * that it checks the values in an order that matters, since later checks lean on fields set by
 * earlier ones. Faults in the values leave as OptionsError, and Refuse puts FILE:LINE in front
 * when Origins knows that the value came from the file. Table is the one list of keys behind
 * parsing, the file's key check and the help text.
 */
#include "service/Options.h"

#include <algorithm>
#include <boost/program_options.hpp>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

#include "files/WholeFile.h"
#include "serial/LogText.h"
#include "serial/PortNames.h"
#include "service/base/Json.h"
#include "service/state/Labels.h"
#include "service/http/Security.h"
#include "service/access/Error.h"
#include "service/access/HostNames.h"

namespace service {
namespace {

namespace po = boost::program_options;

constexpr int kMaxTimeoutMs = 60'000;
// One day. The refusal in ParseOptions spells the number out, so the two change together.
constexpr double kMaxPollSeconds = 86'400;
// Holds for group names too, since they go through ValidName. The messages say "1 to 64" in words.
constexpr std::size_t kMaxNameLength = 64;
constexpr std::size_t kMaxConfigFile = 1 << 20;
constexpr std::size_t kMaxPasswordFile = 4096;
// How the clients reach the line share; taken in front of its address too.
constexpr std::string_view kTcpScheme = "tcp://";

// Where a key of the config file was given, "FILE:LINE", for the messages about its value.
using Origins = std::map<std::string, std::string>;

// A TCP face without a password: its options are an address or "off" (key) and the networks that
// may use an address off loopback (key-from).
struct TcpFace {
    // Serves as the option's name, as the config file's key and, with "-from" added, as the name
    // of the networks option.
    std::string_view key;
    std::string_view defaultAddress;
    std::string_view help;
    std::string_view any;      // "a line share"
    std::string_view the;      // "the line share"
    std::string_view subject;  // who has no password, in the message for an address off loopback
    std::string_view scheme;   // some write it in front of the address; "" for none
    // Where the result goes: ParseOptions assigns through this pointer to member, so one loop
    // fills a different field of ServiceOptions for each face.
    TcpFaceOptions ServiceOptions::*options;
};

// Table makes two options of each entry and ParseOptions reads each entry with ReadTcpFace, so
// another face needs an entry here and a field to point at, but no parsing code of its own.
constexpr TcpFace kTcpFaces[] = {
    {"line-share", "127.0.0.1:4920", "the switch's own protocol, shared: ADDR:PORT, or off",
     "a line share", "the line share", "it", kTcpScheme, &ServiceOptions::lineShare},
    {"videohub", "127.0.0.1:9990",
     "the router protocol for router panels and Companion: ADDR:PORT, or off", "a router protocol",
     "the router protocol", "the router protocol", "", &ServiceOptions::videohub},
};

// "line-share" gives "line-share-from". Table and ReadTcpFace both take the name from here, so the
// option that is registered is the one that is looked up.
std::string FromKey(const TcpFace& face) {
    return std::string(face.key) + "-from";
}

// An option with a default value, and each bool_switch, is in the parsed map even when nobody gave
// it: count() is then 1 and only defaulted() tells the difference. One without a default must be
// tested with count() before its value is read.
po::options_description Table() {
    po::options_description table("Options (and, without the dashes, keys of the config file)");
    // clang-format off
    table.add_options()
        ("port", po::value<std::string>()->value_name("PORT"), "the switch: COMn, a device path, tcp://HOST:PORT or rfc2217://HOST:PORT")
        ("name", po::value<std::string>()->value_name("NAME")->default_value("switch"), "this switch's name: letters, digits, - and _")
        ("config", po::value<std::string>()->value_name("FILE"), "read options from FILE (key = value); the command line wins")
        ("listen", po::value<std::string>()->value_name("ADDR:PORT")->default_value("127.0.0.1:8420"), "HTTP API, events and the page: ADDR:PORT")
        ("token-file", po::value<std::string>()->value_name("FILE"), "a token every API request may carry, for everything (the admin \"token\")")
        ("tokens-file", po::value<std::string>()->value_name("FILE"), "tokens with roles, a line each: NAME ROLE SECRET (ROLE: metrics, view, control, control:OUTPUTS, admin); this or --token-file is required for an address other than loopback")
        ("new-token", po::value<std::vector<std::string>>()->multitoken()->value_name("NAME ROLE"), "print a fresh token and its line for the tokens file, and end")
        ("tls-cert", po::value<std::string>()->value_name("FILE"), "HTTPS on --listen: the certificate and its chain (PEM); with --tls-key")
        ("tls-key", po::value<std::string>()->value_name("FILE"), "HTTPS on --listen: the certificate's private key (PEM)")
        ("trusted-proxy", po::value<std::string>()->value_name("CIDR,..."), "proxies whose Forwarded or X-Forwarded-For names the client")
        ("host-name", po::value<std::string>()->value_name("NAME,..."), "more names the service is reached by, for the Host check")
        ("make-cert", po::value<std::string>()->value_name("DIR"), "make a local certificate authority in DIR (kept if there) and a certificate for this service signed by it, and end")
        ("cert-name", po::value<std::vector<std::string>>()->value_name("NAME"), "--make-cert: a DNS name or IP address of the certificate; again for more (default: the host name, localhost, 127.0.0.1)");
    // clang-format on
    for (const TcpFace& face : kTcpFaces) {
        // The strings built here are temporaries. That works because Boost copies an option's name
        // and description while it is added.
        table.add_options()(std::string(face.key).c_str(),
                            po::value<std::string>()
                                ->value_name("ADDR:PORT")
                                ->default_value(std::string(face.defaultAddress)),
                            std::string(face.help).c_str())(
            FromKey(face).c_str(), po::value<std::string>()->value_name("CIDR,..."),
            ("networks that may use " + std::string(face.any) + " not on loopback: CIDR,...")
                .c_str());
    }
    // clang-format off
    table.add_options()
        ("timeout", po::value<int>()->value_name("MS")->default_value(kDefaultTimeoutMs), "wait MS milliseconds for the switch's answer")
        ("poll", po::value<double>()->value_name("SECONDS")->default_value(kDefaultPollSeconds), "read the routes when idle every SECONDS (0: never)")
        ("state-dir", po::value<std::string>()->value_name("DIR"), "labels and scenes ($STATE_DIRECTORY, else ~/.local/state/korvex/NAME)")
        ("time-zone", po::value<std::string>()->value_name("ZONE"), "the schedules' time zone, an IANA name such as Europe/Berlin (default: the system's)")
        ("mqtt", po::value<std::string>()->value_name("URL"), "an MQTT broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]")
        ("mqtt-cafile", po::value<std::string>()->value_name("FILE"), "mqtts: the certificate authorities (PEM) to check the broker against")
        ("mqtt-cert", po::value<std::string>()->value_name("FILE"), "mqtts: the client certificate (PEM) for a broker that asks for one; with --mqtt-key")
        ("mqtt-key", po::value<std::string>()->value_name("FILE"), "mqtts: the client certificate's private key (PEM)")
        ("mqtt-user", po::value<std::string>()->value_name("USER"), "the user name at the broker")
        ("mqtt-password-file", po::value<std::string>()->value_name("FILE"), "the broker's password, read from FILE")
        ("mqtt-prefix", po::value<std::string>()->value_name("PREFIX")->default_value("korvex"), "topics are PREFIX/NAME/...")
        ("discovery-prefix", po::value<std::string>()->value_name("PREFIX")->default_value("homeassistant"), "Home Assistant's discovery prefix; empty for none")
        ("ha-status-topic", po::value<std::string>()->value_name("TOPIC")->default_value("homeassistant/status"), "where Home Assistant says it is back (its birth message)")
        ("page-url", po::value<std::string>()->value_name("URL"), "the page's address as other machines reach it (http:// or https://), for Home Assistant's device page")
        ("area", po::value<std::string>()->value_name("NAME"), "where the switch is (a building, a floor, a room), for Home Assistant and fleet tools")
        ("group", po::value<std::vector<std::string>>()->value_name("NAME")->composing(), "also take the commands of the group NAME of rooms (repeatable; NAME,NAME,...)")
        ("group-prefix", po::value<std::string>()->value_name("PREFIX")->default_value("korvex/groups"), "group commands are PREFIX/GROUP/...")
        ("forget", po::bool_switch(), "remove everything this service left retained on the MQTT broker, and end")
        ("force", po::bool_switch(), "with --forget: also while the service is online on the broker")
        ("verbose", po::bool_switch(), "log every command and reply")
        ("help", po::bool_switch(), "show this help")
        ("version", po::bool_switch(), "show the version");
    // clang-format on
    return table;
}

// An area as Home Assistant shows it: clean text, not blank, at most 64 characters.
bool ValidArea(const std::string& area) {
    constexpr std::size_t kMaxArea = 64;
    // An empty text gives npos as well, so it is refused together with one made of spaces only.
    // The length is taken in characters rather than bytes, so accented letters do not use up the
    // limit faster.
    return IsCleanText(area) && CharacterCount(area) <= kMaxArea &&
           area.find_first_not_of(' ') != std::string::npos;
}

// An http:// or https:// address with a host, as Home Assistant takes a configuration URL.
bool ValidPageUrl(const std::string& url) {
    constexpr std::size_t kMaxUrl = 512;
    // A view into `url` that loses its scheme, so that what is left begins with the host.
    std::string_view rest = url;
    if (rest.starts_with("https://"))
        rest.remove_prefix(8);
    else if (rest.starts_with("http://"))
        rest.remove_prefix(7);
    else
        return false;
    if (rest.empty() || rest.front() == '/' || url.size() > kMaxUrl)
        return false;
    // Only the bytes 0x21 to 0x7E pass. That shuts out spaces, line breaks and other control
    // characters, and each byte of a character beyond ASCII.
    for (const char ch : url) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte <= 0x20 || byte >= 0x7F)
            return false;
    }
    return true;
}

// Used for the service's name and for the names of groups. A name becomes a directory in
// DefaultStateDir and a level of MQTT topics, so the characters that would split or widen either
// ('/', '.', '+', '#') must stay out.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength)
        return false;
    for (const char ch : name) {
        // The cast is needed: std::isalnum is undefined for a negative value, which a plain char
        // of 0x80 and above can be.
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_')
            return false;
    }
    return true;
}

// The error carries no place in the config file, because this function does not know the origins.
// ParseOptions catches it and passes its text through `refuse` to add the place.
std::string ReadPassword(const std::string& path) {
    std::string password;
    if (std::string why = files::ReadFirstLine(path, password, kMaxPasswordFile); !why.empty())
        throw OptionsError("--mqtt-password-file " + path + ": " + why);
    return password;
}

// Returns a view into the caller's text, which has to outlive it. The carriage return counts as a
// space, so a config file with Windows line ends reads the same.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// A value as users write it: "#" starts a comment, and one pair of double quotes around the
// value is not part of it (port = "/dev/serial/by-id/usb-..."). Returns why not, or "".
std::string ConfigValue(std::string_view text, std::string& value) {
    text = Trim(text);
    if (!text.starts_with('"')) {
        // The first "#" ends the value even without a space before it: a#b gives a. A value that
        // holds "#" has to be quoted. Without any "#", find gives npos and substr keeps the whole
        // text.
        value = std::string(Trim(text.substr(0, text.find('#'))));
        return {};
    }
    // The search starts behind the opening quote. There is no escape character, so the next quote
    // is the closing one and a quoted value cannot hold a double quote.
    const std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos)
        return "the value's closing quote is missing";
    const std::string_view after = Trim(text.substr(close + 1));
    if (!after.empty() && !after.starts_with('#'))
        return "text after the quoted value";
    // The opening quote is at index 0, so the length is close - 1: for "abc" in quotes, close is 4
    // and three characters are taken. Spaces and "#" between the quotes stay.
    value = std::string(text.substr(1, close - 1));
    return {};
}

// The config file, read here line by line so that a message can say where: each line is
// checked against the table and stored alone. A key the command line gave keeps that value.
class ConfigFile {
public:
    // The table, the values and the origins are held by reference and must outlive this object.
    // `values` must already hold the command line, or Line cannot tell which keys it gave.
    ConfigFile(std::string path, const po::options_description& table, po::variables_map& values,
               Origins& origins)
        : m_path(std::move(path)), m_table(table), m_values(values), m_origins(origins) {}

    void Read() {
        std::string text;
        if (std::string why = files::ReadWhole(m_path, text, kMaxConfigFile); !why.empty())
            throw OptionsError("--config " + m_path + ": cannot be read: " + why);
        std::string_view rest = text;
        // Blank lines and comments are counted too, so the number matches what an editor shows.
        for (int number = 1; !rest.empty(); ++number) {
            const std::size_t end = rest.find('\n');
            Line(Trim(rest.substr(0, end)), number);
            // The last line may lack its line break. That case needs its own branch: npos + 1
            // wraps to 0, and substr(0) would read the same line forever.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }

private:
    void Line(std::string_view line, int number) {
        if (line.empty() || line.starts_with('#'))
            return;
        // The last two characters, ": ", are cut off again where the origin is stored at the end
        // of this method. A change to this ending has to be made there too.
        const std::string where = m_path + ":" + std::to_string(number) + ": ";
        if (line.starts_with('['))
            throw OptionsError(where + "sections are not used; write key = value");
        // The first "=" divides the line, so the value may contain more of them.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            throw OptionsError(where + serial::LogText(line, 40) + " is not key = value");
        const std::string key(Trim(line.substr(0, equals)));
        // With `false` the key must be written in full. The command line is more lenient: Boost by
        // default takes an unambiguous beginning of an option there.
        if (m_table.find_nothrow(key, false) == nullptr)
            throw OptionsError(where + "unknown key " + serial::LogText(key, 40));
        if (key == "config")
            throw OptionsError(where +
                               "config = names a file from a config file; give --config on the "
                               "command line");
        // ParseOptions looks at help, version, make-cert and cert-name before the file is read, so
        // here they would do nothing. forget and force are looked at afterwards, and a line in the
        // file would turn an ordinary start into the removal of the topics.
        if (key == "help" || key == "version" || key == "forget" || key == "force" ||
            key == "make-cert" || key == "cert-name")
            throw OptionsError(where + key + " = is for the command line only (--" + key + ")");
        // On a repeated key emplace adds nothing and returns the entry that is there, whose number
        // is the first line. This comes before the command line's precedence, so a repeat is an
        // error even for a key whose value is not used. Several groups therefore go on one line,
        // with commas.
        if (const auto [first, added] = m_seen.emplace(key, number); !added)
            throw OptionsError(where + key + " is given twice (first on line " +
                               std::to_string(first->second) + ")");
        std::string value;
        if (std::string why = ConfigValue(line.substr(equals + 1), value); !why.empty())
            throw OptionsError(where + why);
        // A default gives way to the file, a given value does not. No origin is recorded here, so
        // a later complaint about the value does not point at the file. Groups are not merged
        // either: with --group on the command line, the file's group line is ignored.
        if (m_values.count(key) && !m_values[key].defaulted())
            return;
        po::parsed_options parsed(&m_table);
        // One option at a time, so that a failed conversion, such as timeout = abc, is reported
        // with the line it stands on.
        parsed.options.emplace_back(key, std::vector<std::string>{value});
        try {
            po::store(parsed, m_values);
        } catch (const po::error& error) {
            throw OptionsError(where + error.what());
        }
        // "room.conf:7: " is stored as "room.conf:7". This happens only once the value is stored,
        // so each origin belongs to a value in use.
        m_origins[key] = where.substr(0, where.size() - 2);
    }

    std::string m_path;
    const po::options_description& m_table;
    po::variables_map& m_values;
    Origins& m_origins;
    std::map<std::string, int> m_seen;  // key -> the line that gave it
};

// A value's fault, with the place in the config file when it came from there.
OptionsError Refuse(const Origins& origins, const std::string& key, const std::string& why) {
    // The error is returned, not thrown: callers write throw Refuse(...). With an origin the text
    // reads "room.conf:7: --poll takes 0 (never) to 86400 seconds", without one it starts at
    // "--poll".
    const auto origin = origins.find(key);
    return OptionsError(origin == origins.end() ? why : origin->second + ": " + why);
}

// An empty `listen` in the result means that the face is off. Otherwise it holds the address, and
// an address off loopback comes back only together with the networks that were named for it.
TcpFaceOptions ReadTcpFace(const TcpFace& face, const po::variables_map& values,
                           const Origins& origins) {
    const std::string key(face.key);
    const std::string fromKey = FromKey(face);
    const std::string given = values[key].as<std::string>();
    TcpFaceOptions read;
    // True only when neither the command line nor the config file gave the address; writing the
    // default address out makes it false.
    read.defaulted = values[key].defaulted();
    if (given != "off") {
        std::string address = given;
        if (!face.scheme.empty() && address.starts_with(face.scheme))
            address.erase(0, face.scheme.size());
        boost::asio::ip::tcp::endpoint endpoint;
        if (std::string why = ParseListenAddress(address, endpoint); !why.empty())
            throw Refuse(origins, key, "--" + key + " " + given + ": " + why);
        read.listen = endpoint;
    }
    // Networks for a face that is off contradict each other, so this is refused instead of dropped
    // silently.
    if (!read.listen) {
        if (values.count(fromKey))
            throw Refuse(
                origins, fromKey,
                "--" + fromKey + " names who may use " + std::string(face.the) + ", which is off");
    } else if (values.count(fromKey)) {
        // Networks are read for a loopback address as well; they are required only off loopback.
        if (std::string why = ParseNetworks(values[fromKey].as<std::string>(), read.from);
            !why.empty())
            throw Refuse(origins, fromKey, "--" + fromKey + ": " + why);
    } else if (!IsLoopback(read.listen->address())) {
        // Reported under the address's key, because the -from key was not given and has no line to
        // point at.
        throw Refuse(
            origins, key,
            "--" + key + " " + given + " is not on loopback: " + std::string(face.subject) +
                " has no password, so --" + fromKey + " must name the networks that may use it");
    }
    return read;
}

std::string DefaultStateDir(const std::string& name) {
    // systemd separates several state directories with colons and the first one is taken:
    // "/var/lib/a:/var/lib/b" gives "/var/lib/a". Without a colon the whole text is used. Unlike
    // the two fallbacks below, the name is not appended.
    if (const char* systemd = std::getenv("STATE_DIRECTORY"); systemd != nullptr && *systemd)
        return std::string(systemd).substr(0, std::string(systemd).find(':'));
    // A relative path is passed over as if the variable were not set, since it would depend on the
    // directory the service is started in.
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
            "       korvexd --mqtt URL --name NAME [MQTT OPTIONS] --forget [--force]\n"
            "Holds the line to one KORVEX 4x4 HDMI matrix switch and serves it to every client\n"
            "at once: an HTTP API with live events, a page for the room, a line share that\n"
            "speaks the switch's own protocol, and the router protocol of router panels.\n\n"
         << Table();
    return text.str();
}

// Pass a fresh `options`: groups are added to what is there. Fields are filled as the checks
// proceed, so after a throw they are partly set, and an Action other than kRun has filled only
// what was read before its return.
Action ParseOptions(int argc, const char* const* argv, ServiceOptions& options) {
    const po::options_description table = Table();
    po::variables_map values;
    Origins origins;
    try {
        // This store has to come before the config file's, because ConfigFile leaves alone what is
        // given here.
        po::store(po::command_line_parser(argc, argv).options(table).run(), values);
    } catch (const po::error& error) {
        throw OptionsError(error.what());
    }
    // Help and version come before the config file and the required options, so they work with a
    // broken file or without --port.
    if (values["help"].as<bool>())
        return Action::kHelp;
    if (values["version"].as<bool>())
        return Action::kVersion;
    if (values.count("new-token")) {
        options.newToken = values["new-token"].as<std::vector<std::string>>();
        // multitoken takes all words up to the next option, so the count has to be checked here.
        if (options.newToken.size() != 2)
            throw OptionsError("--new-token takes a NAME and a ROLE");
        return Action::kNewToken;
    }
    // Returns before the config file is read: a --config beside it is not opened.
    if (values.count("make-cert")) {
        options.makeCertDir = values["make-cert"].as<std::string>();
        if (values.count("cert-name"))
            options.certNames = values["cert-name"].as<std::vector<std::string>>();
        return Action::kMakeCert;
    }
    if (values.count("cert-name"))
        throw OptionsError("--cert-name is for --make-cert");
    if (values.count("config"))
        ConfigFile(values["config"].as<std::string>(), table, values, origins).Read();
    try {
        po::notify(values);
    } catch (const po::error& error) {
        throw OptionsError(error.what());
    }
    const auto refuse = [&origins](const char* key, const std::string& why) {
        return Refuse(origins, key, why);
    };
    // Only for keys that have a default or were tested with count(). For an absent key as() throws
    // a bad cast, which is not an OptionsError.
    const auto text = [&values](const char* key) { return values[key].as<std::string>(); };

    const bool forget = values["forget"].as<bool>();
    if (forget && !values.count("mqtt"))
        throw OptionsError("--forget needs --mqtt: the broker to remove this service from");
    // Forgetting talks to the broker alone, so it needs no switch.
    if (!forget) {
        if (!values.count("port"))
            throw OptionsError("--port is required: the switch's device or address");
        options.port = text("port");
        // A name that can stand for no device would be tried again and again for nothing.
        if (std::string why = serial::CheckPortName(options.port); !why.empty())
            throw refuse("port", "--port " + options.port + ": " + why);
    }
    options.name = text("name");
    if (!ValidName(options.name))
        throw refuse("name",
                     "--name \"" + options.name + "\": use 1 to 64 letters, digits, - and _");
    // The default name is another service's: a config file of the systemd unit has none, since
    // the unit passes --name.
    if (forget && values["name"].defaulted())
        throw OptionsError(
            "--forget needs the name of the service to forget: give --name NAME (as the systemd "
            "unit korvexd@NAME does) or name = NAME in its config file");
    options.force = values["force"].as<bool>();
    if (options.force && !forget)
        throw OptionsError("--force is for --forget: to forget a service that is online");
    options.verbose = values["verbose"].as<bool>();

    if (values.count("mqtt")) {
        net::BrokerAddress broker;
        // Parsed into a local first: options.mqtt is set only by a good URL, and the checks below
        // take its presence to mean that there is a broker.
        if (std::string why = net::ParseBrokerUrl(text("mqtt"), broker); !why.empty())
            throw refuse("mqtt", "--mqtt " + text("mqtt") + ": " + why);
        options.mqtt = broker;
    }
    for (const char* key :
         {"mqtt-cafile", "mqtt-cert", "mqtt-key", "mqtt-user", "mqtt-password-file"}) {
        // This guard is what allows the code below to use options.mqtt-> without testing it: past
        // the loop, none of these keys is present without a broker. A new option that looks at the
        // broker belongs in this list.
        if (values.count(key) && !options.mqtt)
            throw refuse(key,
                         "--mqtt-cafile, --mqtt-cert, --mqtt-key, --mqtt-user and "
                         "--mqtt-password-file need --mqtt");
    }
    // Each count is 0 or 1, so they differ when exactly one of the pair is given. The complaint
    // goes to that one, whose line in the file is known.
    if (values.count("mqtt-cert") != values.count("mqtt-key"))
        throw refuse(values.count("mqtt-cert") ? "mqtt-cert" : "mqtt-key",
                     "--mqtt-cert and --mqtt-key go together: the certificate and its key");
    if (values.count("mqtt-cert")) {
        if (!options.mqtt->tls)
            throw refuse("mqtt-cert", "--mqtt-cert is for mqtts:// brokers");
        options.mqttCert = text("mqtt-cert");
        options.mqttKey = text("mqtt-key");
    }
    if (values.count("mqtt-cafile")) {
        options.mqttCaFile = text("mqtt-cafile");
        if (!options.mqtt->tls)
            throw refuse("mqtt-cafile", "--mqtt-cafile is for mqtts:// brokers");
    }
    if (values.count("mqtt-user"))
        options.mqttUser = text("mqtt-user");
    if (values.count("mqtt-password-file")) {
        // Relies on the user having been read just above. An empty user name counts as none.
        if (options.mqttUser.empty())
            throw refuse("mqtt-password-file", "--mqtt-password-file needs --mqtt-user");
        try {
            options.mqttPassword = ReadPassword(text("mqtt-password-file"));
        } catch (const OptionsError& error) {
            throw refuse("mqtt-password-file", error.what());
        }
    }
    options.mqttPrefix = text("mqtt-prefix");
    // The prefixes and the status topic have defaults, so they are checked even without a broker,
    // and before the return for --forget.
    if (!net::ValidTopicPrefix(options.mqttPrefix))
        throw refuse("mqtt-prefix", "--mqtt-prefix \"" + options.mqttPrefix +
                                        "\": topic levels without +, # or empty levels");
    options.discoveryPrefix = text("discovery-prefix");
    // Empty is a choice here, meaning no discovery, so it skips the check.
    if (!options.discoveryPrefix.empty() && !net::ValidTopicPrefix(options.discoveryPrefix))
        throw refuse("discovery-prefix",
                     "--discovery-prefix \"" + options.discoveryPrefix +
                         "\": topic levels without +, # or empty levels, or empty for none");
    options.haStatusTopic = text("ha-status-topic");
    if (!net::ValidTopicPrefix(options.haStatusTopic))
        throw refuse("ha-status-topic", "--ha-status-topic \"" + options.haStatusTopic +
                                            "\": topic levels without +, # or empty levels");
    // Only the broker and the names matter to --forget: an option of the running service (a
    // token file it cannot read) is no reason to leave its topics on the broker.
    if (forget)
        return Action::kForget;
    if (values.count("page-url")) {
        options.pageUrl = text("page-url");
        if (!ValidPageUrl(options.pageUrl))
            throw refuse("page-url", "--page-url " + serial::LogText(options.pageUrl, 80) +
                                         ": write http://HOST[:PORT][/PATH] or https://...");
    }
    // Must come before the token check below, which asks whether this address is on loopback.
    if (std::string why = ParseListenAddress(text("listen"), options.listen); !why.empty())
        throw refuse("listen", "--listen " + text("listen") + ": " + why);
    if (values.count("token-file")) {
        const std::string path = text("token-file");
        if (std::string why = ReadTokenFile(path, options.token); !why.empty())
            throw refuse("token-file", "--token-file " + path + ": " + why);
        options.tokenFile = path;
    }
    if (values.count("tokens-file"))
        options.tokensFile = text("tokens-file");
    // Either token option is enough, and loopback needs neither. For the tokens file only its name
    // counts here; the contents are not read in this function.
    if (options.token.empty() && options.tokensFile.empty() &&
        !IsLoopback(options.listen.address()))
        throw refuse("listen", "--listen " + text("listen") +
                                   " is not on loopback: give --tokens-file or --token-file, so "
                                   "that nobody else gets in");
    if (values.count("tls-cert") != values.count("tls-key"))
        throw refuse(values.count("tls-cert") ? "tls-cert" : "tls-key",
                     "--tls-cert and --tls-key go together: the certificate and its key");
    if (values.count("tls-cert")) {
        options.tlsCert = text("tls-cert");
        options.tlsKey = text("tls-key");
    }
    // The readers in `access` report by exception, while the parsers above return a text. Both end
    // as an OptionsError with the place in the file.
    try {
        if (values.count("trusted-proxy"))
            options.trustedProxies = access::TrustedProxies::Read(text("trusted-proxy"));
    } catch (const access::Error& error) {
        throw refuse("trusted-proxy", error.what());
    }
    try {
        if (values.count("host-name"))
            options.hostNames = access::ReadHostNames(text("host-name"));
    } catch (const access::Error& error) {
        throw refuse("host-name", error.what());
    }
    for (const TcpFace& face : kTcpFaces)
        options.*face.options = ReadTcpFace(face, values, origins);
    options.timeoutMs = values["timeout"].as<int>();
    if (options.timeoutMs < 1 || options.timeoutMs > kMaxTimeoutMs)
        throw refuse("timeout", "--timeout takes 1 to " + std::to_string(kMaxTimeoutMs) + " ms");
    options.pollSeconds = values["poll"].as<double>();
    // Written as a negated range so that "nan" is refused: each comparison with it is false.
    // Testing for below 0 or above the maximum would let it through.
    if (!(options.pollSeconds >= 0 && options.pollSeconds <= kMaxPollSeconds))
        throw refuse("poll", "--poll takes 0 (never) to 86400 seconds");
    // The default is worked out only when no directory was given, so a missing HOME is no error
    // for someone who uses --state-dir. It needs options.name, which was checked above.
    options.stateDir =
        values.count("state-dir") ? text("state-dir") : DefaultStateDir(options.name);
    if (values.count("time-zone"))
        options.timeZone = text("time-zone");
    if (values.count("area")) {
        options.area = text("area");
        if (!ValidArea(options.area))
            throw refuse("area", "--area " + serial::LogText(options.area, 80) +
                                     ": use 1 to 64 characters of text, not blank");
    }
    if (values.count("group")) {
        for (const std::string& given : values["group"].as<std::vector<std::string>>()) {
            // For "a,b" (size 3) the parts are 0 to 1 and 2 to 3, then start is 4 and the loop
            // ends. The <= matters: "a," has start 2 at size 2, which gives an empty last name,
            // and ValidName refuses it. An empty value is refused the same way.
            for (std::size_t start = 0; start <= given.size();) {
                const std::size_t end = std::min(given.find(',', start), given.size());
                const std::string group = given.substr(start, end - start);
                if (!ValidName(group))
                    throw refuse("group", "--group " + serial::LogText(group, 80) +
                                              ": use 1 to 64 letters, digits, - and _");
                // A group named twice is kept once, at the place of its first mention, whether the
                // repeat is in the same list or in another --group.
                if (std::find(options.groups.begin(), options.groups.end(), group) ==
                    options.groups.end())
                    options.groups.push_back(group);
                start = end + 1;
            }
        }
    }
    options.groupPrefix = text("group-prefix");
    if (!net::ValidTopicPrefix(options.groupPrefix))
        throw refuse("group-prefix", "--group-prefix \"" + options.groupPrefix +
                                         "\": topic levels without +, # or empty levels");
    return Action::kRun;
}

}  // namespace service
