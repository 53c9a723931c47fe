/*
 * Starts a child program with its standard output on a pipe, and reads CPU and memory figures from
 * /proc. TakeOutput is the one place that reads the pipe and cuts the text into lines; ReadLine,
 * Poll and WaitForExit all go through it. The lines stay in m_lines for Lines(), while m_nextLine
 * marks how far ReadLine has handed them out. The child is reaped once, in WaitForExit or in the
 * destructor, and m_exit remembers that.
 */
#include "SoakSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// utime + stime of a /proc stat file; fields after the command name, which may hold blanks.
std::chrono::milliseconds StatCpuTime(const std::string& statPath) {
    const std::string stat = ReadFile(statPath);
    // The last ')' ends the name, since the name itself may contain one. An unreadable file gives
    // empty text, and so a time of zero.
    const std::size_t name = stat.rfind(')');
    if (name == std::string::npos)
        return {};
    // Skipping the bracket and the blank puts the third field of the line first, so the count
    // starts at 3. Fields 14 and 15 are in clock ticks: 12 + 3 ticks at 100 a second make 150 ms.
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    long long ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15)
            ticks += std::stoll(field);
    }
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

}  // namespace

bool LongSoak() {
    const char* value = std::getenv("KORVEX_SOAK_LONG");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

void ReportFigures(const std::string& what, const std::string& figures) {
    std::printf("soak %s: %s\n", what.c_str(), figures.c_str());
    std::fflush(stdout);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int pipeFds[2];
    // Close-on-exec keeps the pipe out of other programs started meanwhile; a stray copy of the
    // write end would hold back the end of the output. The dup2 copy on standard output does not
    // carry the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    if (posix_spawn(&m_pid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With this copy left open, read would never report the end of the output.
    close(pipeFds[1]);
    m_output = pipeFds[0];
}

ChildProcess::~ChildProcess() {
    // Once m_exit is set the child has been reaped and its number may belong to another process,
    // so it must not be signalled.
    if (m_pid > 0 && !m_exit) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        close(m_output);
}

// Reads what is there, waiting up to waitMs for something; false at the end of the output.
bool ChildProcess::TakeOutput(int waitMs) {
    if (m_output < 0)
        return false;
    pollfd fd{m_output, POLLIN, 0};
    // Nothing to read yet is not the end, hence true.
    if (poll(&fd, 1, waitMs) <= 0)
        return true;
    char buffer[4096];
    const ssize_t length = read(m_output, buffer, sizeof buffer);
    if (length <= 0) {
        close(m_output);
        m_output = -1;
        return false;
    }
    m_partial.append(buffer, static_cast<std::size_t>(length));
    // Only text closed by a newline becomes a line: "ab\ncd" yields "ab" and leaves "cd" for the
    // next read to complete.
    for (std::size_t end = m_partial.find('\n'); end != std::string::npos;
         end = m_partial.find('\n')) {
        m_lines.push_back(m_partial.substr(0, end));
        m_partial.erase(0, end + 1);
    }
    return true;
}

void ChildProcess::Poll() {
    TakeOutput(0);
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_nextLine == m_lines.size()) {
        // Rounded up, so that the last 0.4 ms is waited for as 1 ms instead of being cut to 0 and
        // ending the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !TakeOutput(static_cast<int>(left.count())))
            break;
    }
    if (m_nextLine == m_lines.size())
        return std::nullopt;
    return m_lines[m_nextLine++];
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_exit && m_pid > 0) {
        int status = 0;
        // Asked before the deadline is looked at, so a time-out of 0 ms still makes one check.
        // Output may remain in the pipe when the exit is seen; a caller that wants it calls Poll
        // afterwards.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        // Keeps the pipe drained, so that a chatty program never blocks on its output.
        if (!TakeOutput(1))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m_exit;
}

std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    // statm counts in pages: 1000 resident pages of 4096 bytes are 4096000 bytes.
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::chrono::milliseconds ProcessCpuTime() {
    return StatCpuTime("/proc/self/stat");
}

std::chrono::milliseconds ThreadCpuTime(const std::string& thread) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm = ReadFile(task.path() / "comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        // Linux cuts thread names to 15 characters, so a longer name would never match here.
        if (comm == thread)
            return StatCpuTime(task.path() / "stat");
    }
    return {};
}
