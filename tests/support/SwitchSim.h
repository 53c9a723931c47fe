// The switch emulator as a child process on a pseudo-terminal, for end-to-end and soak tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

class SwitchSim {
public:
    // Starts korvex-switch-sim with the given extra options, its link and log in a fresh
    // temporary folder, and waits until it serves the link.
    explicit SwitchSim(const std::vector<std::string>& options = {});
    ~SwitchSim();
    SwitchSim(const SwitchSim&) = delete;
    SwitchSim& operator=(const SwitchSim&) = delete;

    bool Started() const { return m_child.Pid() > 0; }
    pid_t Pid() const { return m_child.Pid(); }
    const std::string& LinkPath() const { return m_link; }
    const std::string& Folder() const { return m_dir.Path(); }
    // The commands the emulator has received so far, from its log.
    std::vector<std::string> Received() const;
    std::string Log() const;
    // How often the log holds `text`.
    std::size_t LogCount(const std::string& text) const;
    // Waits (without pumping any event loop) until the log holds `text` `count` times.
    bool WaitForLog(const std::string& text, std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Closes the pseudo-terminal and serves a new one under the same link.
    bool Unplug();

private:
    TempFolder m_dir{"korvex-e2e"};
    std::string m_link;
    std::string m_log;
    ChildProgram m_child;
};

// Runs the UI thread's events and hand-offs until done() or the time-out; returns done().
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
