// korvexd's options: one table read from the command line and from the config file, the command
// line winning, and the refusals that keep the service off the network without protection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/Options.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;
using service::Action;
using service::OptionsError;
using service::ServiceOptions;

// Gives each test a temporary folder for its config and token files, and a Parse that turns a
// thrown refusal into an empty result with its message.
class OptionsTest : public testing::Test {
protected:
    std::string File(const std::string& name, const std::string& text) const {
        const fs::path path = m_dir / name;
        // Binary mode keeps line ends as written, which the CRLF cases need. The unnamed stream
        // closes at the end of the statement, so the text is on disk before the path is handed
        // out. A second call with the same name replaces the file.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // The options of a command line; nullopt with `error` set when they are refused.
    static std::optional<ServiceOptions> Parse(const std::vector<std::string>& args,
                                               std::string* error = nullptr) {
        // The first entry is the program's name, as in main. The others point into `args`, which
        // outlives the call.
        std::vector<const char*> argv{"korvexd"};
        for (const std::string& arg : args)
            argv.push_back(arg.c_str());
        // New for each call, so a value from an earlier parse can't pass for a default.
        ServiceOptions options;
        try {
            // An action other than a run also gives nullopt, but leaves `error` as it was. Tests
            // of those actions call ParseOptions themselves.
            if (service::ParseOptions(static_cast<int>(argv.size()), argv.data(), options) !=
                Action::kRun)
                return std::nullopt;
        } catch (const OptionsError& refused) {
            if (error != nullptr)
                *error = refused.what();
            return std::nullopt;
        }
        return options;
    }

private:
    // Must stay ahead of m_dir: members are initialised in the order of declaration, and m_dir
    // takes its path from this one.
    TempFolder m_folder{"korvexd-options"};
    fs::path m_dir = m_folder.Path();
};

// The address is written without brackets, "::1" and not "[::1]", and make_address throws on text
// that isn't an address.
ip::tcp::endpoint Endpoint(const char* address, unsigned short port) {
    return {ip::make_address(address), port};
}

TEST_F(OptionsTest, APortAloneRunsOnLoopbackWithTheDefaults) {
    // The state directory is given so that the result doesn't depend on the environment the test
    // runs in.
    const std::optional<ServiceOptions> options = Parse({"--port", "COM3", "--state-dir", "/s"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->port, "COM3");
    EXPECT_EQ(options->name, "switch");
    EXPECT_EQ(options->listen, Endpoint("127.0.0.1", 8420));
    EXPECT_EQ(options->lineShare.listen, Endpoint("127.0.0.1", 4920));
    EXPECT_TRUE(options->lineShare.from.empty());
    EXPECT_EQ(options->videohub.listen, Endpoint("127.0.0.1", 9990));
    // Marks an address that nobody named. Naming the same address clears it, as a case of the next
    // test shows.
    EXPECT_TRUE(options->videohub.defaulted);
    EXPECT_TRUE(options->videohub.from.empty());
    EXPECT_EQ(options->token, "");
    EXPECT_EQ(options->timeoutMs, 2000);
    EXPECT_EQ(options->pollSeconds, 10.0);
    EXPECT_EQ(options->stateDir, "/s");
    EXPECT_FALSE(options->verbose);
}

// One option of the table: its value, and what it makes of it.
struct OptionCase {
    // Without the dashes: the command line puts "--" in front and the config file uses the key as
    // it is.
    std::string key;
    std::string value;  // empty: a switch without a value
    // Run twice, on the options from the command line and on those from the config file, so both
    // must give the same result.
    std::function<void(const ServiceOptions&)> check;
};

TEST_F(OptionsTest, EveryOptionIsTakenAlikeFromTheCommandLineAndTheConfigFile) {
    // The token file ends in two newlines, and neither may become part of the token.
    const std::string token = File("token", "s3cret-T0ken-4e7Q\n\n");
    const std::vector<OptionCase> cases = {
        {"name", "hall-2_b", [](auto& o) { EXPECT_EQ(o.name, "hall-2_b"); }},
        {"listen", "[::1]:9000", [](auto& o) { EXPECT_EQ(o.listen, Endpoint("::1", 9000)); }},
        {"token-file", token,
         [&token](auto& o) {
             // Both the token read from the file and the path it came from are kept in the
             // options.
             EXPECT_EQ(o.token, "s3cret-T0ken-4e7Q");
             EXPECT_EQ(o.tokenFile, token);
         }},
        {"tokens-file", "/etc/korvex/hall.tokens",
         [](auto& o) { EXPECT_EQ(o.tokensFile, "/etc/korvex/hall.tokens"); }},
        {"line-share", "127.0.0.2:4000",
         [](auto& o) { EXPECT_EQ(o.lineShare.listen, Endpoint("127.0.0.2", 4000)); }},
        {"line-share-from", "10.0.0.0/8,fd00::/8",
         [](auto& o) { EXPECT_EQ(o.lineShare.from.size(), 2u); }},
        // Named, even as the default is: a port that cannot be bound ends the start.
        {"videohub", "127.0.0.1:9990",
         [](auto& o) {
             EXPECT_EQ(o.videohub.listen, Endpoint("127.0.0.1", 9990));
             EXPECT_FALSE(o.videohub.defaulted);
         }},
        {"videohub", "off", [](auto& o) { EXPECT_FALSE(o.videohub.listen); }},
        {"videohub-from", "10.0.0.0/8", [](auto& o) { EXPECT_EQ(o.videohub.from.size(), 1u); }},
        {"timeout", "60000", [](auto& o) { EXPECT_EQ(o.timeoutMs, 60000); }},
        {"poll", "0.5", [](auto& o) { EXPECT_EQ(o.pollSeconds, 0.5); }},
        {"state-dir", "/var/lib/korvex/x",
         [](auto& o) { EXPECT_EQ(o.stateDir, "/var/lib/korvex/x"); }},
        {"verbose", "", [](auto& o) { EXPECT_TRUE(o.verbose); }},
        {"ha-status-topic", "hass/birth",
         [](auto& o) { EXPECT_EQ(o.haStatusTopic, "hass/birth"); }},
        {"page-url", "https://av.example/room-2/",
         [](auto& o) { EXPECT_EQ(o.pageUrl, "https://av.example/room-2/"); }},
        {"trusted-proxy", "127.0.0.1,10.0.0.0/24",
         [](auto& o) {
             EXPECT_TRUE(o.trustedProxies.Trusts(ip::make_address("10.0.0.9")));
             EXPECT_FALSE(o.trustedProxies.Trusts(ip::make_address("10.0.1.9")));
         }},
        {"host-name", "Room-101.example,av-room-12.lan",
         [](auto& o) {
             // The names are split at the comma and put in lower case: Room-101.example becomes
             // room-101.example.
             EXPECT_EQ(o.hostNames,
                       (std::vector<std::string>{"room-101.example", "av-room-12.lan"}));
         }},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.key);
        // The port goes along because a run is refused without one, and the case is about the
        // other option.
        std::vector<std::string> line{"--port", "/dev/ttyUSB0", "--" + c.key};
        if (!c.value.empty())
            line.push_back(c.value);
        std::string error;
        std::optional<ServiceOptions> options = Parse(line, &error);
        ASSERT_TRUE(options) << error;
        c.check(*options);

        // A switch that stands alone on the command line needs a value in the file, where a bare
        // key is refused, so it is written as "= true". The file is replaced for each case.
        const std::string config =
            File("korvexd.conf", "port = /dev/ttyUSB0\n" + c.key + " = " +
                                     (c.value.empty() ? "true" : c.value) + "\n");
        options = Parse({"--config", config}, &error);
        ASSERT_TRUE(options) << error;
        c.check(*options);
    }
}

TEST_F(OptionsTest, TheCommandLineWinsOverTheConfigFileWhichWinsOverTheDefaults) {
    // Sets five options: two are given on the command line as well, and three must come through
    // from here.
    const std::string config = File("korvexd.conf",
                                    "# the room's switch\n"
                                    "port = /dev/ttyUSB1\n"
                                    "name = hall\n"
                                    "timeout = 500\n"
                                    "listen = 127.0.0.5:8000\n"
                                    "state-dir = /from-config\n");
    std::string error;
    // --config stands between two other options, so the precedence can't be a matter of position:
    // the timeout given before it wins as the port given after it does.
    const std::optional<ServiceOptions> options =
        Parse({"--timeout", "900", "--config", config, "--port", "tcp://10.0.0.2:4001"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->port, "tcp://10.0.0.2:4001");
    // Given in both places: 900 from the command line stands for the file's 500.
    EXPECT_EQ(options->timeoutMs, 900);
    EXPECT_EQ(options->name, "hall");
    EXPECT_EQ(options->listen, Endpoint("127.0.0.5", 8000));
    EXPECT_EQ(options->stateDir, "/from-config");
    // Named in neither place, so the default holds.
    EXPECT_EQ(options->lineShare.listen, Endpoint("127.0.0.1", 4920));
}

struct RefusalCase {
    // The arguments after the program's name, which Parse adds.
    std::vector<std::string> args;
    // Borrowed, not copied: a message built at run time, as `makeOne` is, must outlive the case. A
    // part of the message is enough.
    const char* says;  // found in the message
};

TEST_F(OptionsTest, WhatCannotBeTakenIsRefusedWithAMessage) {
    const std::string token = File("token", "s3cret-T0ken-4e7Q\n");
    // Twelve characters and a newline. The message below counts 12 bytes, so the newline isn't
    // part of the length.
    const std::string shortToken = File("short", "s3cret-T0ken\n");
    // The message suggests a command that writes to the very file that was refused, so the
    // expected text is built from its path.
    const std::string makeOne =
        "the token is 12 bytes, fewer than 16; make one with: (umask 077 "
        "&& head -c 32 /dev/urandom | base64 >" +
        shortToken + ")";
    const std::string blank = File("blank", " \n");
    // A blank inside the token is refused, unlike the newlines at its end, which are dropped.
    const std::string spaced = File("spaced", "s3 cret\n");
    const std::string unknownKey = File("unknown.conf", "port = COM1\nlisten-on = 0.0.0.0:80\n");
    // An address off loopback has to meet the same refusal when it comes from the file as when it
    // is typed.
    const std::string openConfig = File("open.conf", "port = COM1\nlisten = 0.0.0.0:8420\n");
    // Holds an option that belongs on the command line alone; in a config file it is refused,
    // whatever its value.
    const std::string forgetConfig = File("forget.conf", "mqtt = mqtt://b\nforget = true\n");
    const std::string forceConfig = File("force.conf", "mqtt = mqtt://b\nforce = true\n");
    // As the README's rack has it: the unit passes --name.
    const std::string rackConfig = File("rack.conf", "port = COM1\nmqtt = mqtt://b\n");
    const std::string makeCertConfig = File("make-cert.conf", "port = COM1\nmake-cert = /x\n");
    // The numbers sit just outside their ranges: 0 and 60001 for a timeout of 1 to 60000 ms, 65
    // letters for a name of up to 64, /33 for an IPv4 network. "nan" has a case of its own because
    // it is neither below nor above a limit. A token protects the API but not the line share,
    // which still asks for its list of networks.
    const std::vector<RefusalCase> cases = {
        {{}, "--port is required"},
        {{"--port", "COM1", "--listen", "0.0.0.0:8420"}, "--token-file"},
        {{"--port", "COM1", "--listen", "[::]:8420"}, "--token-file"},
        {{"--port", "COM1", "--listen", "192.168.1.20:8420"}, "--token-file"},
        {{"--config", openConfig}, "--token-file"},
        {{"--port", "COM1", "--line-share", "0.0.0.0:4920"}, "--line-share-from"},
        {{"--port", "COM1", "--line-share", "0.0.0.0:4920", "--token-file", token},
         "--line-share-from"},
        {{"--port", "COM1", "--line-share-from", "10.0.0.0/33"}, "--line-share-from"},
        {{"--port", "COM1", "--listen", "127.0.0.1"}, "--listen"},
        {{"--port", "COM1", "--line-share", "127.0.0.1:70000"}, "--line-share"},
        {{"--port", "COM1", "--videohub", "0.0.0.0:9990"}, "--videohub-from"},
        {{"--port", "COM1", "--videohub", "9990"}, "--videohub 9990"},
        {{"--port", "COM1", "--videohub", "off", "--videohub-from", "10.0.0.0/8"},
         "--videohub-from names who may use the router protocol, which is off"},
        {{"--port", "COM1", "--videohub-from", "10.0.0.0/33"}, "--videohub-from"},
        {{"--port", "COM1", "--area", " "}, "--area"},
        {{"--port", "COM1", "--area", std::string(65, 'a')}, "--area"},
        {{"--port", "COM1", "--group", "lecture,a+b"}, "--group \"a+b\": use 1 to 64 letters"},
        {{"--port", "COM1", "--group", "lecture,"}, "--group"},
        {{"--port", "COM1", "--group-prefix", "korvex/#"}, "--group-prefix"},
        {{"--port", "COM1", "--token-file", blank}, "no token"},
        {{"--port", "COM1", "--token-file", spaced}, "no blanks"},
        {{"--port", "COM1", "--token-file", "/nonexistent/token"},
         "cannot be read: No such file or directory"},
        {{"--port", "COM1", "--token-file", shortToken}, makeOne.c_str()},
        {{"--port", "COM1", "--timeout", "0"}, "--timeout"},
        {{"--port", "COM1", "--timeout", "60001"}, "--timeout"},
        {{"--port", "COM1", "--timeout", "2s"}, "timeout"},
        {{"--port", "COM1", "--poll", "-1"}, "--poll"},
        {{"--port", "COM1", "--poll", "86401"}, "--poll"},
        {{"--port", "COM1", "--poll", "nan"}, "--poll"},
        {{"--port", "COM1", "--name", "hall 2"}, "--name"},
        {{"--port", "COM1", "--name", std::string(65, 'a')}, "--name"},
        {{"--port", "COM1", "--name", "../etc"}, "--name"},
        {{"--port", "COM1", "--lisen", "127.0.0.1:1"}, "lisen"},
        {{"--config", unknownKey}, "listen-on"},
        {{"--port", "COM1", "--config", "/nonexistent/korvexd.conf"},
         "--config /nonexistent/korvexd.conf: cannot be read: No such file or directory"},
        {{"--port", "COM1", "--config", "/"}, "--config /: cannot be read: Is a directory"},
        {{"--port", "COM1", "--mqtt", "mqtt://b", "--mqtt-user", "u", "--mqtt-password-file",
          "/nonexistent/password"},
         "cannot be read: No such file or directory"},
        {{"--port", "COM1", "--ha-status-topic", "homeassistant/#"}, "--ha-status-topic"},
        {{"--port", "COM1", "--page-url", "av.example:8420"}, "--page-url"},
        {{"--port", "COM1", "--page-url", "http://"}, "--page-url"},
        {{"--port", "COM1", "--page-url", "http:///x"}, "--page-url"},
        {{"--port", "COM1", "--page-url", "http://av example/"}, "--page-url"},
        {{"--port", "COM1", "--page-url", "javascript:alert(1)"}, "--page-url"},
        {{"--forget"}, "--forget needs --mqtt"},
        {{"--new-token", "wall-12"}, "--new-token takes a NAME and a ROLE"},
        {{"--port", "COM1", "--tls-cert", "/c.pem"}, "--tls-cert and --tls-key go together"},
        {{"--port", "COM1", "--tls-key", "/c.key"}, "--tls-cert and --tls-key go together"},
        {{"--port", "COM1", "--mqtt", "mqtts://b", "--mqtt-cert", "/c.pem"},
         "--mqtt-cert and --mqtt-key go together"},
        {{"--port", "COM1", "--mqtt", "mqtt://b", "--mqtt-cert", "/c.pem", "--mqtt-key", "/c.key"},
         "--mqtt-cert is for mqtts:// brokers"},
        {{"--port", "COM1", "--mqtt-cert", "/c.pem", "--mqtt-key", "/c.key"}, "need --mqtt"},
        {{"--port", "COM1", "--trusted-proxy", "10.0.0.0/33"}, "--trusted-proxy: \"10.0.0.0/33\""},
        {{"--port", "COM1", "--host-name", "room 101"}, "--host-name: \"room 101\""},
        {{"--port", "COM1", "--cert-name", "room-12.lan"}, "--cert-name is for --make-cert"},
        {{"--config", makeCertConfig}, "make-cert = is for the command line only"},
        {{"--config", forgetConfig}, "forget = is for the command line only"},
        {{"--config", forceConfig, "--forget"}, "force = is for the command line only"},
        {{"--mqtt", "mqtt://b", "--forget"}, "--forget needs the name of the service to forget"},
        {{"--config", rackConfig, "--forget"}, "--forget needs the name of the service to forget"},
        {{"--port", "COM1", "--force"}, "--force is for --forget"},
    };
    for (const RefusalCase& c : cases) {
        // The arguments joined by blanks, so a failure shows the command line it belongs to.
        std::string trace;
        for (const std::string& arg : c.args)
            trace += arg + " ";
        SCOPED_TRACE(trace);
        std::string error;
        // Doesn't end the test, so the remaining cases still run after a failure.
        EXPECT_FALSE(Parse(c.args, &error));
        // Were the arguments taken, or another action chosen, `error` would be empty and this
        // would fail too.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST_F(OptionsTest, AnAddressOffLoopbackIsTakenWithItsProtection) {
    const std::string token = File("token", "s3cret-T0ken-4e7Q\n");
    std::string error;
    // The counterpart of the refusals: the same kinds of open address, each with what it asks for.
    // That is a token for the API, and a list of networks for the line share and for the router
    // protocol.
    const std::optional<ServiceOptions> options =
        Parse({"--port", "COM1", "--state-dir", "/s", "--listen", "0.0.0.0:8420", "--token-file",
               token, "--line-share", "[::]:4920", "--line-share-from", "192.168.1.0/24",
               "--videohub", "0.0.0.0:9990", "--videohub-from", "10.1.0.0/16,192.168.1.0/24"},
              &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->listen, Endpoint("0.0.0.0", 8420));
    EXPECT_EQ(options->token, "s3cret-T0ken-4e7Q");
    EXPECT_EQ(options->lineShare.listen, Endpoint("::", 4920));
    // Stops the test on a wrong size, since the next line reads the first element.
    ASSERT_EQ(options->lineShare.from.size(), 1u);
    EXPECT_EQ(options->lineShare.from[0].prefix, 24u);
    EXPECT_EQ(options->videohub.listen, Endpoint("0.0.0.0", 9990));
    ASSERT_EQ(options->videohub.from.size(), 2u);
    EXPECT_EQ(options->videohub.from[0].prefix, 16u);

    // A tokens file is protection enough, with read-only networks on the faces without one.
    const std::optional<ServiceOptions> roles =
        Parse({"--port", "COM1", "--state-dir", "/s", "--listen", "0.0.0.0:8420", "--tokens-file",
               "/etc/korvex/hall.tokens", "--videohub", "0.0.0.0:9990", "--videohub-from",
               "10.1.0.0/16=view"},
              &error);
    ASSERT_TRUE(roles) << error;
    EXPECT_TRUE(roles->videohub.from[0].viewOnly);
}

TEST_F(OptionsTest, TheConfigFileIsReadAsUsersWriteIt) {
    // Between them the lines have an indented comment, a quoted value with a blank in it, CRLF
    // ends, no blanks around the equals sign and comments after a value. The apostrophes in the
    // comments mustn't be taken for quotes.
    const std::string config = File("korvexd.conf",
                                    "  # the room's switch\n"
                                    "port = \"/dev/serial/by-id/usb-FTDI A\"\n"
                                    "\r\n"
                                    "name=hall   # the hall\r\n"
                                    "line-share = tcp://127.0.0.1:4921\n"
                                    "mqtt = \"mqtt://broker.lan\"  # the building's\n"
                                    "mqtt-user = \"\"\n"
                                    "mqtt-prefix = \"korvex/a b\"\n"
                                    "discovery-prefix =\n"
                                    "area = Building A / Floor 2\n"
                                    "group = lecture,building-a\n");
    std::string error;
    const std::optional<ServiceOptions> options = Parse({"--config", config}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->port, "/dev/serial/by-id/usb-FTDI A");
    EXPECT_EQ(options->name, "hall");
    EXPECT_EQ(options->lineShare.listen, Endpoint("127.0.0.1", 4921));
    ASSERT_TRUE(options->mqtt);
    EXPECT_EQ(options->mqtt->host, "broker.lan");
    EXPECT_EQ(options->mqttUser, "");
    EXPECT_EQ(options->mqttPrefix, "korvex/a b");
    EXPECT_EQ(options->discoveryPrefix, "");
    // The blanks inside an unquoted value are kept; it is the ends that are trimmed.
    EXPECT_EQ(options->area, "Building A / Floor 2");
    // One value with a comma gives two groups, in the order written.
    EXPECT_EQ(options->groups, (std::vector<std::string>{"lecture", "building-a"}));
    // The command line's groups stand for the file's, as every option's value does; each once.
    const std::optional<ServiceOptions> more =
        Parse({"--config", config, "--group", "lecture,b2", "--group", "lecture"}, &error);
    ASSERT_TRUE(more) << error;
    // The three names given, lecture, b2 and lecture, leave two, at their first places. The file's
    // building-a is gone, because the lists aren't merged.
    EXPECT_EQ(more->groups, (std::vector<std::string>{"lecture", "b2"}));
}

TEST_F(OptionsTest, AFaultInTheConfigFileNamesItsFileAndLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"port = COM1\nlisten-on = 0.0.0.0:80\n", ":2: unknown key \"listen-on\""},
        {"port = COM1\nconfig = /etc/korvex/other.conf\n",
         ":2: config = names a file from a config file; give --config on the command line"},
        {"help = true\nport = COM1\n", ":1: help = is for the command line only (--help)"},
        {"port = COM1\n\nversion = true\n", ":3: version = is for the command line only"},
        {"port = COM1\ntimeout = 2s\n", ":2: the argument ('2s') for option 'timeout' is invalid"},
        {"port = COM1\nport = COM2\n", ":2: port is given twice (first on line 1)"},
        {"port = COM1\n[switch]\n", ":2: sections are not used; write key = value"},
        {"port = COM1\nverbose\n", ":2: \"verbose\" is not key = value"},
        {"port = \"COM1\n", ":1: the value's closing quote is missing"},
        {"port = \"COM1\" COM2\n", ":1: text after the quoted value"},
        {"port = COM1\nmqtt-prefix = \"\"korvex\"\"\n", ":2: text after the quoted value"},
        {"port = COM1\n# a comment\nlisten = 127.0.0.1\n", ":3: --listen 127.0.0.1: no :PORT"},
        {"port = COM1\ntimeout = 0\n", ":2: --timeout takes 1 to 60000 ms"},
        {"port = COM1\nline-share = 0.0.0.0:4920\n", ":2: --line-share 0.0.0.0:4920 is not on"},
        {"port = COM99\n", ":1: --port COM99: "},
    };
    // The file has the same name each time and is written anew, so the path in the messages
    // doesn't change.
    for (const auto& [text, says] : cases) {
        SCOPED_TRACE(text);
        const std::string config = File("korvexd.conf", text);
        std::string error;
        EXPECT_FALSE(Parse({"--config", config}, &error));
        // rfind with position 0 matches at the start only, so the message must begin with the path
        // and line; the text after `says` is left open.
        EXPECT_EQ(error.rfind(config + says, 0), 0u) << error;
    }
    // The command line's value is the one checked: the file's is not taken at all.
    const std::string config = File("korvexd.conf", "port = COM1\ntimeout = 0\n");
    // Accepted, although timeout = 0 in the file was refused above on its own.
    EXPECT_TRUE(Parse({"--config", config, "--timeout", "500"}));
}

TEST_F(OptionsTest, HelpAndVersionNeedNoPort) {
    for (const char* flag : {"--help", "--version"}) {
        // Two entries, matching the count of 2 passed below.
        std::vector<const char*> argv{"korvexd", flag};
        ServiceOptions options;
        // Called directly, since Parse would turn both actions into the same nullopt. They are
        // reached without the check for a port, which would have thrown.
        EXPECT_EQ(service::ParseOptions(2, argv.data(), options),
                  std::string(flag) == "--help" ? Action::kHelp : Action::kVersion);
    }
}

TEST_F(OptionsTest, TheTlsPairsAreTakenFromTheCommandLineAndTheConfigFile) {
    const std::string config =
        File("tls.conf",
             "port = COM1\ntls-cert = /etc/korvex/tls/korvexd.pem\n"
             "tls-key = /etc/korvex/tls/korvexd.key\nmqtt = mqtts://broker.lan\n"
             "mqtt-cert = /etc/korvex/c.pem\nmqtt-key = /etc/korvex/c.key\n");
    std::string error;
    const std::optional<ServiceOptions> options = Parse({"--config", config}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->tlsCert, "/etc/korvex/tls/korvexd.pem");
    EXPECT_EQ(options->tlsKey, "/etc/korvex/tls/korvexd.key");
    EXPECT_EQ(options->mqttCert, "/etc/korvex/c.pem");
    EXPECT_EQ(options->mqttKey, "/etc/korvex/c.key");
    // The relative paths come back as they were typed, not resolved against a folder.
    const std::optional<ServiceOptions> given =
        Parse({"--port", "COM1", "--tls-cert", "a.pem", "--tls-key", "a.key"}, &error);
    ASSERT_TRUE(given) << error;
    EXPECT_EQ(given->tlsCert, "a.pem");
    EXPECT_EQ(given->tlsKey, "a.key");
}

// --make-cert needs nothing else, and takes the names given, in their order.
TEST_F(OptionsTest, MakeCertNeedsNoPortAndTakesItsNames) {
    // --cert-name is given twice and adds up instead of the later one replacing the earlier.
    std::vector<const char*> argv{"korvexd",     "--make-cert", "/etc/korvex/tls", "--cert-name",
                                  "room-12.lan", "--cert-name", "192.168.1.40"};
    ServiceOptions options;
    // The action comes back although no port is given, which a run would refuse.
    ASSERT_EQ(service::ParseOptions(static_cast<int>(argv.size()), argv.data(), options),
              Action::kMakeCert);
    EXPECT_EQ(options.makeCertDir, "/etc/korvex/tls");
    // A host name and an address are taken through the same option and kept in the same list.
    EXPECT_EQ(options.certNames, (std::vector<std::string>{"room-12.lan", "192.168.1.40"}));
}

// --forget reaches the broker as a run would, and needs nothing of the switch.
TEST_F(OptionsTest, ForgetNeedsTheBrokerAndNoPort) {
    const std::string config = File("room.conf",
                                    "name = room-12\nmqtt = mqtt://broker.lan\n"
                                    "mqtt-prefix = building/a\n");
    // Points into `config`, which has to live until ParseOptions has returned. The count passed
    // below is the four entries here.
    std::vector<const char*> argv{"korvexd", "--config", config.c_str(), "--forget"};
    ServiceOptions options;
    // The name, the broker and the prefix all come from the file, just as they would for a run;
    // the command line adds nothing but --forget.
    ASSERT_EQ(service::ParseOptions(4, argv.data(), options), Action::kForget);
    EXPECT_EQ(options.name, "room-12");
    ASSERT_TRUE(options.mqtt);
    EXPECT_EQ(options.mqtt->host, "broker.lan");
    EXPECT_EQ(options.mqttPrefix, "building/a");
    // Stays empty, as nothing in this action asks for a switch.
    EXPECT_EQ(options.port, "");
    EXPECT_FALSE(options.force);
}

// The options of the run that --forget does not use are not its business: a rack's config file,
// whose token file only the service's user reads and whose name the unit gives.
TEST_F(OptionsTest, ForgetTakesTheNameFromTheCommandLineAndIgnoresWhatItDoesNotUse) {
    // For a run this file would fail: its token file doesn't exist, the line share is open without
    // a list of networks and the page address has no scheme. None of that may stop --forget.
    const std::string config = File("hall.conf",
                                    "port = /dev/serial/by-id/usb-x\nlisten = 0.0.0.0:8420\n"
                                    "token-file = /nonexistent/credentials/token\n"
                                    "line-share = 0.0.0.0:4920\npage-url = av.example\n"
                                    "mqtt = mqtt://broker.lan\n");
    // The name comes from the command line because the file has none, and --forget is refused
    // without one.
    std::vector<const char*> argv{"korvexd", "--config", config.c_str(), "--name",
                                  "hall",    "--forget", "--force"};
    ServiceOptions options;
    ASSERT_EQ(service::ParseOptions(7, argv.data(), options), Action::kForget);
    EXPECT_EQ(options.name, "hall");
    EXPECT_TRUE(options.force);
    // Empty shows that the token file wasn't read; trying to would have ended in a refusal.
    EXPECT_EQ(options.token, "");
    // The same file runs no service without its token.
    std::vector<const char*> run{"korvexd", "--config", config.c_str()};
    EXPECT_THROW(service::ParseOptions(3, run.data(), options), OptionsError);
}

// Sets environment variables for one case and puts them back after it.
class Environment {
public:
    // A null value removes the variable for the case, which isn't the same as setting it to an
    // empty text.
    explicit Environment(const std::vector<std::pair<const char*, const char*>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // The old value is copied before the variable is changed, because the pointer from
            // getenv may not hold after setenv. nullopt records that it wasn't set.
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    // Runs at the end of the scope, so the values also come back when an ASSERT leaves the test
    // early. They are restored in the order they were saved, so a variable may be listed once: a
    // second entry would have saved the value set by the first.
    ~Environment() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    // A copy would put the old values back a second time, perhaps over those of a later case.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    // Names and values are owned here, so restoring doesn't depend on the list passed to the
    // constructor.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// In the first three fields a nullptr means that the variable is unset for the case.
struct StateDirCase {
    const char* stateDirectory;  // systemd's
    const char* xdgStateHome;
    const char* home;
    const char* expected;  // nullptr: refused
};

TEST_F(OptionsTest, TheStateDirectoryComesFromSystemdElseTheUsersStateFolder) {
    // The first source that serves wins. systemd's directory is used as it is, and of a list
    // joined by colons the first entry. The user's folders get korvex and the service's name
    // added: /home/u/.state gives /home/u/.state/korvex/hall. A relative XDG_STATE_HOME is passed
    // over for .local/state under HOME, and with nothing set there is no directory to use, so the
    // start is refused.
    const StateDirCase cases[] = {
        {"/var/lib/korvex/hall", "/x", "/home/u", "/var/lib/korvex/hall"},
        {"/var/lib/korvex/hall:/var/lib/other", nullptr, "/home/u", "/var/lib/korvex/hall"},
        {nullptr, "/home/u/.state", "/home/u", "/home/u/.state/korvex/hall"},
        {nullptr, "relative", "/home/u", "/home/u/.local/state/korvex/hall"},
        {"", nullptr, "/home/u", "/home/u/.local/state/korvex/hall"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    for (const StateDirCase& c : cases) {
        SCOPED_TRACE(c.expected ? c.expected : "refused");
        // The three variables are set or removed in every case, so those of the machine running
        // the test can't leak in. The object must stand before the Parse and live through it; it
        // puts the values back at the end of each round.
        const Environment environment({{"STATE_DIRECTORY", c.stateDirectory},
                                       {"XDG_STATE_HOME", c.xdgStateHome},
                                       {"HOME", c.home}});
        // No --state-dir here, so the environment decides; the name becomes the last folder in the
        // user's cases.
        const std::optional<ServiceOptions> options = Parse({"--port", "COM1", "--name", "hall"});
        ASSERT_EQ(options.has_value(), c.expected != nullptr);
        if (options) {
            EXPECT_EQ(options->stateDir, c.expected);
        }
    }
}

}  // namespace
