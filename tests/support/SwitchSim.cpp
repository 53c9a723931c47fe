#include "support/SwitchSim.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/UiThread.h"

extern char** environ;

SwitchSim::SwitchSim(const std::vector<std::string>& options) {
    char pattern[] = "/tmp/korvex-e2e-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    m_dir = pattern;
    m_link = m_dir + "/switch";
    m_log = m_dir + "/switch.log";

    std::vector<std::string> args{KORVEX_SWITCH_SIM, "--link", m_link, "--log", m_log};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        m_pid = -1;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat info {};
    while (stat(m_link.c_str(), &info) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

SwitchSim::~SwitchSim() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir);
}

std::vector<std::string> SwitchSim::Received() const {
    std::vector<std::string> commands;
    std::ifstream log(m_log);
    const std::string marker = " rx \"";
    for (std::string line; std::getline(log, line);) {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos)
            continue;
        const std::size_t begin = at + marker.size();
        commands.push_back(line.substr(begin, line.find('"', begin) - begin));
    }
    return commands;
}

std::size_t SwitchSim::LogCount(const std::string& event) const {
    std::ifstream log(m_log);
    std::size_t count = 0;
    for (std::string line; std::getline(log, line);)
        count += line.size() >= event.size() &&
                 line.compare(line.size() - event.size(), event.size(), event) == 0;
    return count;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        fw::ServiceUntil(done, std::chrono::milliseconds(5));
    }
    return true;
}
