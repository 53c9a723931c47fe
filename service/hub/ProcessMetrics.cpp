/*
 * Samples the process's own CPU time, memory, start time and file descriptors from Linux's /proc.
 * ReadProcess gathers the raw text and the clocks, and ParseProcessStat turns them into seconds
 * and bytes without any system call. If the stat text can't be read or parsed there is no sample
 * at all, while trouble with the descriptor figures leaves the rest standing.
 */
#include "service/hub/ProcessMetrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "files/WholeFile.h"

namespace service {
namespace {

// The fields of stat after the command's name, counted from 3 as proc(5) counts them.
constexpr std::size_t kFirstField = 3;
constexpr std::size_t kUtime = 14;
constexpr std::size_t kStime = 15;
constexpr std::size_t kStartTime = 22;
constexpr std::size_t kVsize = 23;
constexpr std::size_t kRss = 24;
constexpr std::size_t kMaxStat = 4096;

double Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

std::optional<ProcessSample> ParseProcessStat(std::string_view stat, const ProcessClocks& clocks) {
    // The name stands in parentheses and may hold blanks and parentheses itself: the fields
    // start after the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || clocks.ticksPerSecond <= 0)
        return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = stat.substr(close + 1);
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const std::size_t end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // Field 3 is fields[0], so utime, field 14, is fields[11]. A missing field, or one that is not
    // wholly a number, gives nullopt; fields nobody asks for, such as the state letter, are never
    // converted.
    const auto field = [&](std::size_t number) -> std::optional<double> {
        if (number - kFirstField >= fields.size())
            return std::nullopt;
        const std::string_view text = fields[number - kFirstField];
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return static_cast<double>(value);
    };
    const auto utime = field(kUtime);
    const auto stime = field(kStime);
    const auto startTime = field(kStartTime);
    const auto vsize = field(kVsize);
    const auto rss = field(kRss);
    if (!utime || !stime || !startTime || !vsize || !rss)
        return std::nullopt;
    const auto ticks = static_cast<double>(clocks.ticksPerSecond);
    ProcessSample sample;
    // Both times are in clock ticks: 250 + 50 at 100 ticks a second make 3 s.
    sample.cpuSeconds = (*utime + *stime) / ticks;
    // rss counts pages, while vsize is in bytes already.
    sample.residentBytes = *rss * static_cast<double>(clocks.pageBytes);
    sample.virtualBytes = *vsize;
    // Real time less time since boot is the moment of boot, and the start is counted in ticks from
    // there: 1000000 - 5000 + 200000 / 100 = 997000.
    sample.startTimeSeconds = clocks.realtimeSeconds - clocks.boottimeSeconds + *startTime / ticks;
    return sample;
}

std::optional<ProcessSample> ReadProcess() {
    std::string stat;
    if (!files::ReadWhole("/proc/self/stat", stat, kMaxStat).empty())
        return std::nullopt;
    // CLOCK_BOOTTIME also runs while the machine is suspended; a clock that stops then would move
    // the computed start time.
    const ProcessClocks clocks{sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE), Seconds(CLOCK_REALTIME),
                               Seconds(CLOCK_BOOTTIME)};
    std::optional<ProcessSample> sample = ParseProcessStat(stat, clocks);
    if (!sample)
        return std::nullopt;
    // The error-code forms keep exceptions out: an error ends the count where it stands. The
    // descriptor that reads the directory is counted too.
    std::error_code error;
    for (std::filesystem::directory_iterator fd("/proc/self/fd", error), end; !error && fd != end;
         fd.increment(error))
        ++sample->openFds;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        sample->maxFds = static_cast<double>(limit.rlim_cur);
    return sample;
}

}  // namespace service
