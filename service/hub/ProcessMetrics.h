// What Prometheus's client libraries tell of the process they run in (CPU time, memory, open
// descriptors, when it started), read from /proc/self as they read it. Under systemd's
// ProcSubset=pid only the process's own files are there: the start is placed by the boot clock
// rather than by /proc/stat's btime.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace service {

struct ProcessSample {
    double cpuSeconds = 0;  // user and system
    double residentBytes = 0;
    double virtualBytes = 0;
    double startTimeSeconds = 0;  // since the Unix epoch
    double openFds = 0;
    double maxFds = 0;
};

// What the sample is made of besides the text of /proc/self/stat.
struct ProcessClocks {
    long ticksPerSecond = 100;  // sysconf(_SC_CLK_TCK)
    long pageBytes = 4096;
    double realtimeSeconds = 0;  // CLOCK_REALTIME now
    double boottimeSeconds = 0;  // CLOCK_BOOTTIME now: the start in stat counts from the boot
};

// The sample of a /proc/PID/stat text, descriptors left at 0; nullopt when it does not read.
std::optional<ProcessSample> ParseProcessStat(std::string_view stat, const ProcessClocks& clocks);

// This process now; nullopt when /proc/self/stat cannot be read.
std::optional<ProcessSample> ReadProcess();

}  // namespace service
