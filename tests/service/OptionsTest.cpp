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

namespace {

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;
using service::Action;
using service::OptionsError;
using service::ServiceOptions;

class OptionsTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvexd-options-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string File(const std::string& name, const std::string& text) const {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // The options of a command line; nullopt with `error` set when they are refused.
    static std::optional<ServiceOptions> Parse(const std::vector<std::string>& args,
                                               std::string* error = nullptr) {
        std::vector<const char*> argv{"korvexd"};
        for (const std::string& arg : args)
            argv.push_back(arg.c_str());
        ServiceOptions options;
        try {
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
    fs::path m_dir;
};

ip::tcp::endpoint Endpoint(const char* address, unsigned short port) {
    return {ip::make_address(address), port};
}

TEST_F(OptionsTest, APortAloneRunsOnLoopbackWithTheDefaults) {
    const std::optional<ServiceOptions> options = Parse({"--port", "COM3", "--state-dir", "/s"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->port, "COM3");
    EXPECT_EQ(options->name, "switch");
    EXPECT_EQ(options->listen, Endpoint("127.0.0.1", 8420));
    EXPECT_EQ(options->lineShare, Endpoint("127.0.0.1", 4920));
    EXPECT_TRUE(options->lineShareFrom.empty());
    EXPECT_EQ(options->token, "");
    EXPECT_EQ(options->timeoutMs, 2000);
    EXPECT_EQ(options->pollSeconds, 10.0);
    EXPECT_EQ(options->stateDir, "/s");
    EXPECT_FALSE(options->verbose);
}

// One option of the table: its value, and what it makes of it.
struct OptionCase {
    std::string key;
    std::string value;  // empty: a switch without a value
    std::function<void(const ServiceOptions&)> check;
};

TEST_F(OptionsTest, EveryOptionIsTakenAlikeFromTheCommandLineAndTheConfigFile) {
    const std::string token = File("token", "s3cret-T0ken\n\n");
    const std::vector<OptionCase> cases = {
        {"name", "hall-2_b", [](auto& o) { EXPECT_EQ(o.name, "hall-2_b"); }},
        {"listen", "[::1]:9000", [](auto& o) { EXPECT_EQ(o.listen, Endpoint("::1", 9000)); }},
        {"token-file", token, [](auto& o) { EXPECT_EQ(o.token, "s3cret-T0ken"); }},
        {"line-share", "127.0.0.2:4000",
         [](auto& o) { EXPECT_EQ(o.lineShare, Endpoint("127.0.0.2", 4000)); }},
        {"line-share-from", "10.0.0.0/8,fd00::/8",
         [](auto& o) { EXPECT_EQ(o.lineShareFrom.size(), 2u); }},
        {"timeout", "60000", [](auto& o) { EXPECT_EQ(o.timeoutMs, 60000); }},
        {"poll", "0.5", [](auto& o) { EXPECT_EQ(o.pollSeconds, 0.5); }},
        {"state-dir", "/var/lib/korvex/x",
         [](auto& o) { EXPECT_EQ(o.stateDir, "/var/lib/korvex/x"); }},
        {"verbose", "", [](auto& o) { EXPECT_TRUE(o.verbose); }},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<std::string> line{"--port", "/dev/ttyUSB0", "--" + c.key};
        if (!c.value.empty())
            line.push_back(c.value);
        std::string error;
        std::optional<ServiceOptions> options = Parse(line, &error);
        ASSERT_TRUE(options) << error;
        c.check(*options);

        const std::string config =
            File("korvexd.conf", "port = /dev/ttyUSB0\n" + c.key + " = " +
                                     (c.value.empty() ? "true" : c.value) + "\n");
        options = Parse({"--config", config}, &error);
        ASSERT_TRUE(options) << error;
        c.check(*options);
    }
}

TEST_F(OptionsTest, TheCommandLineWinsOverTheConfigFileWhichWinsOverTheDefaults) {
    const std::string config = File("korvexd.conf",
                                    "# the room's switch\n"
                                    "port = /dev/ttyUSB1\n"
                                    "name = hall\n"
                                    "timeout = 500\n"
                                    "listen = 127.0.0.5:8000\n"
                                    "state-dir = /from-config\n");
    std::string error;
    const std::optional<ServiceOptions> options =
        Parse({"--timeout", "900", "--config", config, "--port", "tcp://10.0.0.2:4001"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->port, "tcp://10.0.0.2:4001");
    EXPECT_EQ(options->timeoutMs, 900);
    EXPECT_EQ(options->name, "hall");
    EXPECT_EQ(options->listen, Endpoint("127.0.0.5", 8000));
    EXPECT_EQ(options->stateDir, "/from-config");
    EXPECT_EQ(options->lineShare, Endpoint("127.0.0.1", 4920));
}

struct RefusalCase {
    std::vector<std::string> args;
    const char* says;  // found in the message
};

TEST_F(OptionsTest, WhatCannotBeTakenIsRefusedWithAMessage) {
    const std::string token = File("token", "s3cret\n");
    const std::string blank = File("blank", " \n");
    const std::string spaced = File("spaced", "s3 cret\n");
    const std::string unknownKey = File("unknown.conf", "port = COM1\nlisten-on = 0.0.0.0:80\n");
    const std::string openConfig = File("open.conf", "port = COM1\nlisten = 0.0.0.0:8420\n");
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
        {{"--port", "COM1", "--token-file", blank}, "no token"},
        {{"--port", "COM1", "--token-file", spaced}, "no blanks"},
        {{"--port", "COM1", "--token-file", "/nonexistent/token"}, "cannot be read"},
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
        {{"--port", "COM1", "--config", "/nonexistent/korvexd.conf"}, "cannot be read"},
    };
    for (const RefusalCase& c : cases) {
        std::string trace;
        for (const std::string& arg : c.args)
            trace += arg + " ";
        SCOPED_TRACE(trace);
        std::string error;
        EXPECT_FALSE(Parse(c.args, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST_F(OptionsTest, AnAddressOffLoopbackIsTakenWithItsProtection) {
    const std::string token = File("token", "s3cret\n");
    std::string error;
    const std::optional<ServiceOptions> options =
        Parse({"--port", "COM1", "--state-dir", "/s", "--listen", "0.0.0.0:8420", "--token-file",
               token, "--line-share", "[::]:4920", "--line-share-from", "192.168.1.0/24"},
              &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->listen, Endpoint("0.0.0.0", 8420));
    EXPECT_EQ(options->token, "s3cret");
    EXPECT_EQ(options->lineShare, Endpoint("::", 4920));
    ASSERT_EQ(options->lineShareFrom.size(), 1u);
    EXPECT_EQ(options->lineShareFrom[0].prefix, 24u);
}

TEST_F(OptionsTest, HelpAndVersionNeedNoPort) {
    for (const char* flag : {"--help", "--version"}) {
        std::vector<const char*> argv{"korvexd", flag};
        ServiceOptions options;
        EXPECT_EQ(service::ParseOptions(2, argv.data(), options),
                  std::string(flag) == "--help" ? Action::kHelp : Action::kVersion);
    }
}

// Sets environment variables for one case and puts them back after it.
class Environment {
public:
    explicit Environment(const std::vector<std::pair<const char*, const char*>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~Environment() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

struct StateDirCase {
    const char* stateDirectory;  // systemd's
    const char* xdgStateHome;
    const char* home;
    const char* expected;  // nullptr: refused
};

TEST_F(OptionsTest, TheStateDirectoryComesFromSystemdElseTheUsersStateFolder) {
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
        const Environment environment({{"STATE_DIRECTORY", c.stateDirectory},
                                       {"XDG_STATE_HOME", c.xdgStateHome},
                                       {"HOME", c.home}});
        const std::optional<ServiceOptions> options = Parse({"--port", "COM1", "--name", "hall"});
        ASSERT_EQ(options.has_value(), c.expected != nullptr);
        if (options) {
            EXPECT_EQ(options->stateDir, c.expected);
        }
    }
}

}  // namespace
