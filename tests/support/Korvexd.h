// korvexd as a child process of a test or of the benchmark: on free ports of 127.0.0.1 unless
// the options say otherwise, its state in a fresh folder unless one is given, its standard error
// kept in a file the owner reads. Where it listens is read from the status line it logs when it
// is ready, here only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/KorvexdStatus.h"
#include "support/TempFolder.h"

class Korvexd {
public:
    // Starts korvexd --port `port` with `options` and waits until it says where it listens.
    explicit Korvexd(const std::string& port, const std::vector<std::string>& options = {},
                     const std::string& stateDir = {});
    // Ends it with SIGTERM, as systemd would; a fault of that end (it did not end with status 0,
    // or a sanitizer reported anything on its standard error) goes to KorvexdFault.
    ~Korvexd();
    Korvexd(const Korvexd&) = delete;
    Korvexd& operator=(const Korvexd&) = delete;

    bool Started() const { return m_status.apiPort != 0; }
    pid_t Pid() const { return m_child.Pid(); }
    std::uint16_t ApiPort() const { return m_status.apiPort; }
    std::uint16_t LineSharePort() const { return m_status.lineSharePort; }
    // 0 while the router protocol is off.
    std::uint16_t VideohubPort() const { return m_status.videohubPort; }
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
    TempFolder m_dir{"korvexd-run"};
    std::string m_stateDir;
    std::string m_log;
    ChildProgram m_child;
    KorvexdStatus m_status;
};

// What the program that starts korvexd makes of a fault of its end; each program defines it:
// a test fails, the benchmark says so.
void KorvexdFault(const std::string& fault);
