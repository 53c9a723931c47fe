// Programs as children of a test (or of the benchmark): one run to its end with its standard
// streams captured, in a given environment, within a time limit; or one that runs beside the
// test until it is ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct ChildRun {
    int exitCode = -1;  // -1: killed by a signal or at the time limit
    bool timedOut = false;
    std::string out;
    std::string err;
};

// `environment` replaces the caller's; `input` is the child's standard input.
ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const std::string& input = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(30));

// The caller's environment without the variables that name a display.
std::vector<std::string> EnvironmentWithoutDisplay();

// A program that runs beside the test: its standard input /dev/null, its standard output and
// error appended to a log file (or the caller's own, without one). Ended with SIGTERM, and
// SIGKILL after 5 s, when it goes.
class ChildProgram {
public:
    ChildProgram() = default;
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // `environment` replaces the caller's when given. False when it cannot be started.
    bool Start(const std::vector<std::string>& argv, const std::string& log = {},
               const std::optional<std::vector<std::string>>& environment = std::nullopt);
    pid_t Pid() const { return m_pid; }
    // Started, and not seen to end.
    bool Running();
    // Waits up to `limit` for its end: the status waitpid gave (also of an end seen before), or
    // nullopt when it was never started or has not ended (it runs on then).
    std::optional<int> Wait(std::chrono::milliseconds limit);
    // Signals it and waits up to `limit` for its end: the status waitpid gave, or nullopt when
    // it was not running or did not end in time (it is killed then).
    std::optional<int> Stop(int signal, std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    pid_t m_pid = -1;
    std::optional<int> m_ended;  // the status of its end, once seen
};
