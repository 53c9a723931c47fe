// What the soak tests share: the emulator as a child process that can be flooded and unplugged,
// the process's own resource figures, and the scale of a run (short in CTest, long from
// scripts/soak.sh --long).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// A long run when KORVEX_SOAK_LONG is set to anything but "" or "0".
bool LongSoak();

// Built with a sanitizer: time bounds and memory figures do not hold there, only the outcomes.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// One line "soak <what>: <figures>" on standard output, collected by scripts/soak.sh.
void ReportFigures(const std::string& what, const std::string& figures);

// A program run with its standard output taken line by line; killed if it outlives the object.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // Takes what the program has printed so far, without waiting.
    void Poll();
    // Waits up to `timeout` for a line; nullopt at the time-out or the end of the output.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Waits up to `timeout` for the program to end; its exit code, or -1 for a signal.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    bool TakeOutput(int waitMs);

    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_partial;
    std::vector<std::string> m_lines;
    std::size_t m_nextLine = 0;
    std::optional<int> m_exit;
};

// Resident memory of this process, in bytes.
std::size_t ResidentBytes();
// User plus system time of this process, or of its thread named `thread` (zero if none).
std::chrono::milliseconds ProcessCpuTime();
std::chrono::milliseconds ThreadCpuTime(const std::string& thread);
