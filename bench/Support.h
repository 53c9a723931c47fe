// Pieces shared by the benchmark's figures: statistics, clocks, results, child programs,
// pseudo-terminals and per-thread scheduler counters.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// Sizes of one run; --smoke replaces them with tiny ones.
struct Sizes {
    std::size_t floodBytes = 500'000;  // per flood
    int floodRuns = 5;
    int presses = 1000;
    int startupRuns = 11;
    double idleSeconds = 10;
    int refreshes = 1000;
    int subscribers = 1000;  // idle clients of the service's events
    double loadSeconds = 5;  // each wrk run
    int switches = 200;      // emulators and korvexd on one broker
    int changes = 10'000;    // route changes to every events subscriber
};

double Median(std::vector<double> values);
// Nearest rank: the smallest value with at least `fraction` of the values at or below it.
double Percentile(std::vector<double> values, double fraction);

double ProcessCpuSeconds();
std::int64_t MonotonicNanos();

// A child's result, one "name value" line on standard output for the driver.
void Report(const std::string& name, double value);

// A run that went wrong. Thrown rather than exiting, so that the emulator and the flood
// player are stopped on the way out; the child's main() reports it and the driver marks the
// figure as failed.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void Fail(const std::string& what);

// A program run to its end: what it printed, how it ended, what it used.
struct ProgramRun {
    std::int64_t startNanos = 0;  // monotonic clock, just before the fork
    std::string output;
    std::string errors;
    int status = -1;  // as wait4 gives it
    bool timedOut = false;
    rusage usage{};

    bool Succeeded() const;
};
// Runs argv[0] with argv, waiting at most timeoutMs for it to end (then it is killed).
ProgramRun RunProgram(const std::vector<std::string>& argv, int timeoutMs);

// A pseudo-terminal pair: the master for the side that plays the device, the slave's path
// for the side that opens it as a serial port.
struct PseudoTerminal {
    int master = -1;
    std::string slavePath;
};
PseudoTerminal OpenPseudoTerminal();
// Raw mode, as CSerialPort sets it: bytes pass untouched.
void MakeRaw(int fd);
// Writes everything, waiting while the terminal's buffer is full.
bool WriteAll(int fd, const char* data, std::size_t size);
// A blocking TCP client of 127.0.0.1:port, with TCP_NODELAY as any interactive client sets it;
// from 127.0.0.`source`, as clients of many machines come from addresses of their own.
int ConnectLoopback(std::uint16_t port, std::uint8_t source = 1);

// The device of the receive figure: a separate process, so that its work is not charged to
// the receiver, writing the whole flood into the master each time Go() is called.
class FloodPlayer {
public:
    // awaitCommand: wait for one command frame from the receiver (the connect's query)
    // before the first flood, so that the purge before that write cannot eat flood bytes.
    FloodPlayer(int master, const std::string& flood, bool awaitCommand);
    ~FloodPlayer();
    FloodPlayer(const FloodPlayer&) = delete;
    FloodPlayer& operator=(const FloodPlayer&) = delete;

    void Go();

private:
    pid_t m_pid = -1;
    int m_control = -1;
};

// Voluntary context switches (wake-ups after a wait) of each thread of this process.
struct ThreadCounters {
    std::string name;
    long long voluntarySwitches = 0;
};
std::map<int, ThreadCounters> ReadThreadCounters();

}  // namespace bench
