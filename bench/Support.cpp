/*
 * Turns samples into medians and percentiles, reads clocks, runs programs to their end and sets up
 * the terminals and sockets the figures measure over. For a flood, OpenPseudoTerminal() gives the
 * master, a FloodPlayer forks a child that writes to it, and one Go() releases one whole flood.
 * The other end must be raw before Go(), or the terminal's line handling would change the bytes.
 * Set-up errors leave as the Failure that Fail() throws, while RunProgram() returns its own in the
 * result.
 */
#include "bench/Support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <utility>

#include "serial/DeviceError.h"
#include "serial/Pty.h"

namespace bench {

// Takes a copy, so the caller's samples keep their order. An even count averages the middle two:
// 1, 2, 4, 9 gives (2 + 4) / 2 = 3. No samples give NaN.
double Median(std::vector<double> values) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    // Nearest rank, so the result is a value that was measured: 0.99 of 20 samples is 19.8, rank
    // 20, index 19, the largest. The clamp keeps a fraction of 0 at the smallest instead of index
    // -1.
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size()));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Counts all threads of this process but not its children, so a flood written by a FloodPlayer's
// child adds nothing to it.
double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// This clock is the same for all processes of the machine, so a time printed by a started program
// can be subtracted from one taken here.
std::int64_t MonotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void Report(const std::string& name, double value) {
    std::printf("%s %.9g\n", name.c_str(), value);
    std::fflush(stdout);
}

// Does not return, so callers need no return after it; destructors on the way up still run.
void Fail(const std::string& what) {
    throw Failure(what);
}

// A program killed by a signal has no exit code, so WIFEXITED has to hold before WEXITSTATUS means
// anything.
bool ProgramRun::Succeeded() const {
    return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ProgramRun RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
    ProgramRun run;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int out[2];
    // Standard error goes to a file, shown only when the program fails: Qt's chatter would
    // otherwise break up the table.
    std::FILE* errors = std::tmpfile();
    if (errors == nullptr || pipe2(out, O_CLOEXEC) != 0) {
        run.errors = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno);
        if (errors != nullptr)
            std::fclose(errors);
        return run;
    }
    // Spawned, not forked: a fork copies this program's page tables first, a cost that would be
    // charged to the program measured.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(errors), STDERR_FILENO);
    std::fflush(nullptr);
    // Taken before the spawn, so that creating the process counts as part of the launch.
    run.startNanos = MonotonicNanos();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child must hold the only write end, or the read below would never see the end of the
    // output.
    close(out[1]);
    // Widened before multiplying: 30,000 ms is 30,000,000,000 ns, more than an int holds.
    const std::int64_t deadline = run.startNanos + std::int64_t{timeoutMs} * 1'000'000;
    while (pid > 0) {
        // Worked out anew each turn, so the limit covers the whole run and not each wait for
        // output.
        const std::int64_t left = (deadline - MonotonicNanos()) / 1'000'000;
        pollfd ready{out[0], POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) == 0) {
            kill(pid, SIGKILL);
            run.timedOut = true;
            break;
        }
        char buffer[512];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    // A killed program is reaped here too. wait4 gives the usage of this one child, where
    // getrusage would mix in those before it.
    if (pid > 0)
        wait4(pid, &run.status, 0, &run.usage);
    else
        run.errors = std::string("cannot start ") + argv[0];
    // The child wrote through the same file offset, which now stands at the end.
    std::rewind(errors);
    for (int ch; (ch = std::fgetc(errors)) != EOF;)
        run.errors += static_cast<char>(ch);
    std::fclose(errors);
    return run;
}

PseudoTerminal OpenPseudoTerminal() {
    // The flood player waits on the master and writes it whole.
    serial::Pty pty;
    if (const serial::DeviceError error = serial::OpenPty(serial::MasterMode::kBlocking, pty))
        Fail("cannot open a pseudo-terminal: " + serial::DescribeError(error));
    // The master is released from its owner: the caller has to close it.
    return {pty.master.Release(), std::move(pty.slavePath)};
}

void MakeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        Fail(std::string("tcgetattr: ") + std::strerror(errno));
    cfmakeraw(&settings);
    // CLOCAL ignores the modem lines and CREAD turns the receiver on.
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        Fail(std::string("tcsetattr: ") + std::strerror(errno));
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part of the data; the rest goes in the next turn.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

int ConnectLoopback(std::uint16_t port, std::uint8_t source) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Fail(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl((INADDR_LOOPBACK & ~0xFFu) | source);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Kept because close() may change errno.
        const int error = errno;
        close(fd);
        Fail("cannot bind to 127.0.0." + std::to_string(source) + ": " + std::strerror(error));
    }
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        Fail("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(error));
    }
    return fd;
}

// The child has its own copy of the flood from the fork, so the caller's string need not outlive
// this call.
FloodPlayer::FloodPlayer(int master, const std::string& flood, bool awaitCommand) {
    int control[2];
    if (pipe2(control, O_CLOEXEC) != 0)
        Fail(std::string("pipe2: ") + std::strerror(errno));
    std::fflush(nullptr);
    m_pid = fork();
    if (m_pid < 0)
        Fail(std::string("fork: ") + std::strerror(errno));
    if (m_pid == 0) {
        // A benchmark that fails half-way must not leave a player blocked on a full terminal.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // With its own write end open, the child would never read the end of the pipe when the
        // parent closes or dies.
        close(control[1]);
        if (awaitCommand) {
            // Frames end with "L"; nothing else comes before the first flood.
            for (char ch = 0; ch != 'L';) {
                const ssize_t n = read(master, &ch, 1);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    _exit(2);
            }
        }
        for (;;) {
            char go = 0;
            const ssize_t n = read(control[0], &go, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                _exit(0);
            if (!WriteAll(master, flood.data(), flood.size()))
                _exit(3);
        }
    }
    close(control[0]);
    m_control = control[1];
}

FloodPlayer::~FloodPlayer() {
    close(m_control);
    // Its floods have all been read, or the run has failed: either way it is not needed.
    kill(m_pid, SIGKILL);
    // Collects the killed child, which would otherwise stay as a zombie.
    waitpid(m_pid, nullptr, 0);
}

void FloodPlayer::Go() {
    const char go = 1;
    if (!WriteAll(m_control, &go, 1))
        Fail("the flood player has gone");
}

// Keyed by thread id; empty when the folder cannot be opened. A thread that ends during the walk
// may leave an entry without its name or count.
std::map<int, ThreadCounters> ReadThreadCounters() {
    std::map<int, ThreadCounters> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return threads;
    while (const dirent* entry = readdir(tasks)) {
        // "." and ".." give 0 and are skipped.
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0)
            continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        ThreadCounters& counters = threads[tid];
        std::ifstream comm(base + "/comm");
        std::getline(comm, counters.name);
        std::ifstream status(base + "/status");
        for (std::string line; std::getline(status, line);) {
            // Matching from the start of the line keeps out "nonvoluntary_ctxt_switches:", which
            // contains the same words.
            if (line.starts_with("voluntary_ctxt_switches:"))
                counters.voluntarySwitches = std::atoll(line.c_str() + line.find(':') + 1);
        }
    }
    closedir(tasks);
    return threads;
}

}  // namespace bench
