// korvexd as a child process of a test: on free ports of 127.0.0.1, its state in a fresh folder
// unless one is given, its standard error kept in a file the test reads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/Eventually.h"

class Korvexd {
public:
    // Starts korvexd --port `port` with `options` and waits until it says where it listens.
    explicit Korvexd(const std::string& port, const std::vector<std::string>& options = {},
                     const std::string& stateDir = {});
    // Ends it with SIGTERM, as systemd would: the test fails when it does not end with status 0,
    // or when a sanitizer reported anything on its standard error.
    ~Korvexd();
    Korvexd(const Korvexd&) = delete;
    Korvexd& operator=(const Korvexd&) = delete;

    bool Started() const { return m_apiPort != 0; }
    pid_t Pid() const { return m_pid; }
    std::uint16_t ApiPort() const { return m_apiPort; }
    std::uint16_t LineSharePort() const { return m_lineSharePort; }
    std::string LineShareUrl() const;
    const std::string& StateDir() const { return m_stateDir; }
    // Its standard error so far.
    std::string Log() const;
    bool WaitForLog(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Signals it and waits up to `limit` for its end: the status waitpid gave, or nullopt when
    // it did not end in time (it is killed then).
    std::optional<int> Stop(int signal, std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    bool Spawn(const std::string& port, const std::vector<std::string>& options);

    std::string m_dir;
    std::string m_stateDir;
    std::string m_log;
    pid_t m_pid = -1;
    std::uint16_t m_apiPort = 0;
    std::uint16_t m_lineSharePort = 0;
};
