/*
 * Runs the emulator as a child process and learns what it does only from its log file. The
 * constructor blocks until the log shows that the link is served, and kills the child when that
 * line does not come in time. The log queries read the file afresh from its start, so they see
 * what has been written up to that moment. PumpUntil stands apart: it waits on a condition that
 * needs the UI thread to keep working, where WaitForLog only sleeps.
 */
#include "support/SwitchSim.h"

#include <signal.h>

#include <QCoreApplication>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/UiThread.h"

SwitchSim::SwitchSim(const std::vector<std::string>& options) {
    m_link = m_dir / "switch";
    m_log = m_dir / "switch.log";
    std::vector<std::string> args{KORVEX_SWITCH_SIM, "--link", m_link, "--log", m_log};
    args.insert(args.end(), options.begin(), options.end());
    // The link exists a moment before the emulator polls its terminal; the log says when it does.
    if (m_child.Start(args) && !WaitForLog("listening on", 1))
        m_child.Stop(SIGKILL);
}

SwitchSim::~SwitchSim() = default;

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

std::string SwitchSim::Log() const {
    std::ifstream in(m_log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t SwitchSim::LogCount(const std::string& text) const {
    const std::string log = Log();
    std::size_t count = 0;
    // The search resumes one character after each hit, so overlapping hits count: "aa" is found
    // twice in "aaa".
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

bool SwitchSim::WaitForLog(const std::string& text, std::size_t count,
                           std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The log is read before the clock, so a time-out of zero still gets one look.
    while (LogCount(text) < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool SwitchSim::Unplug() {
    // The pid is tested first because kill() with pid 0 would signal the test's own process group.
    return m_child.Pid() > 0 && kill(m_child.Pid(), SIGUSR1) == 0;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Both calls are held to about 5 ms, so neither Qt's events nor the hand-offs starve the
        // other or delay the deadline check for long.
        fw::ServiceUntil(done, std::chrono::milliseconds(5));
    }
    return true;
}
