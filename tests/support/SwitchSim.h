// The switch emulator as a child process on a pseudo-terminal, for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class SwitchSim {
public:
    // Starts korvex-switch-sim with the given extra options; the link is made in a fresh
    // temporary folder.
    explicit SwitchSim(const std::vector<std::string>& options = {});
    ~SwitchSim();
    SwitchSim(const SwitchSim&) = delete;
    SwitchSim& operator=(const SwitchSim&) = delete;

    bool Started() const { return m_pid > 0; }
    const std::string& LinkPath() const { return m_link; }
    // The commands the emulator has received so far, from its log.
    std::vector<std::string> Received() const;
    // How many lines of its log end with `event` ("client detached").
    std::size_t LogCount(const std::string& event) const;

private:
    std::string m_dir;
    std::string m_link;
    std::string m_log;
    pid_t m_pid = -1;
};

// Runs the UI thread's events and hand-offs until done() or the time-out; returns done().
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
