#include "tests/service/Korvexd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "support/Ser2net.h"

namespace {

// A free port may be taken by another program between the look and the bind: try again.
constexpr int kStartTries = 5;

// The caller's environment, without what would make korvexd talk to the test's own systemd.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "NOTIFY_SOCKET" && !name.starts_with("WATCHDOG_") && name != "STATE_DIRECTORY")
            environment.push_back(entry);
    }
    return environment;
}

}  // namespace

Korvexd::Korvexd(const std::string& port, const std::vector<std::string>& options,
                 const std::string& stateDir) {
    char pattern[] = "/tmp/korvexd-e2e-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    m_dir = pattern;
    m_stateDir = stateDir.empty() ? m_dir + "/state" : stateDir;
    m_log = m_dir + "/korvexd.log";
    for (int tries = 0; tries < kStartTries && !Started(); ++tries) {
        if (!Spawn(port, options))
            return;
    }
}

Korvexd::~Korvexd() {
    if (m_pid > 0) {
        const std::optional<int> status = Stop(SIGTERM);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "korvexd did not end cleanly on SIGTERM\n"
            << Log();
    }
    // A sanitizer reports on standard error, which no test reads otherwise.
    const std::string log = Log();
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                               "WARNING: ThreadSanitizer", "runtime error:"})
        EXPECT_EQ(log.find(report), std::string::npos) << log;
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir);
}

bool Korvexd::Spawn(const std::string& port, const std::vector<std::string>& options) {
    std::filesystem::remove(m_log);
    std::vector<std::string> args{KORVEXD, "--port", port};
    const std::pair<std::string, std::string> defaults[] = {
        {"--listen", "127.0.0.1:" + std::to_string(FreeLoopbackPort())},
        {"--line-share", "127.0.0.1:" + std::to_string(FreeLoopbackPort())},
        {"--state-dir", m_stateDir},
        {"--poll", "0"},
    };
    for (const auto& [name, value] : defaults) {
        if (std::find(options.begin(), options.end(), name) == options.end())
            args.insert(args.end(), {name, value});
    }
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> environment = ChildEnvironment();
    std::vector<char*> argv;
    std::vector<char*> envp;
    argv.reserve(args.size() + 1);
    envp.reserve(environment.size() + 1);
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        return false;
    }
    // "...; API on 127.0.0.1:PORT, line share on 127.0.0.1:PORT; state in DIR"
    static const std::regex kStatus(
        R"(API on 127\.0\.0\.1:(\d+), line share on 127\.0\.0\.1:(\d+))");
    const bool said = Eventually([&] {
        const std::string log = Log();
        std::smatch match;
        if (std::regex_search(log, match, kStatus)) {
            m_apiPort = static_cast<std::uint16_t>(std::stoi(match[1]));
            m_lineSharePort = static_cast<std::uint16_t>(std::stoi(match[2]));
            return true;
        }
        return waitpid(m_pid, nullptr, WNOHANG) != 0;
    });
    if (Started())
        return true;
    const bool portTaken = Log().find("cannot listen") != std::string::npos;
    if (said)
        m_pid = -1;  // it ended and was reaped
    else
        Stop(SIGKILL);
    return portTaken;
}

std::string Korvexd::LineShareUrl() const {
    return "tcp://127.0.0.1:" + std::to_string(m_lineSharePort);
}

std::string Korvexd::Log() const {
    std::ifstream log(m_log);
    return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
}

bool Korvexd::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    return Eventually([&] { return Log().find(text) != std::string::npos; }, timeout);
}

std::optional<int> Korvexd::Stop(int signal, std::chrono::milliseconds limit) {
    if (m_pid <= 0)
        return std::nullopt;
    kill(m_pid, signal);
    int status = 0;
    const bool ended = Eventually([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit);
    if (!ended) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
    return ended ? std::optional<int>(status) : std::nullopt;
}
