/*
 * Runs other programs for the tests in two ways. RunChild feeds a program its input, gathers both
 * outputs until they close or the limit passes, and returns the result in one call. ChildProgram
 * holds one longer-lived process between Start and Stop; a positive m_pid there means a child not
 * yet reaped, and Running, Wait and Stop all keep to that. EnvironmentWithoutDisplay builds a
 * variable list that either can be given.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/Eventually.h"
#include "support/SpawnList.h"

namespace {

// Owns both ends, with -1 for a closed one, so that every return from RunChild closes what is
// still open.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (pipe2(fd, O_CLOEXEC) != 0)
            fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        for (int& end : fd) {
            if (end >= 0)
                close(end);
        }
    }
    void Close(int which) {
        if (fd[which] >= 0)
            close(fd[which]);
        fd[which] = -1;
    }
};

}  // namespace

ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const std::string& input, std::chrono::milliseconds limit) {
    ChildRun run;
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes are close-on-exec, so the child keeps just these copies on 0, 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    // Copies, because posix_spawn takes pointers to mutable text; they have to live until that
    // call returns.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    const std::vector<char*> argp = SpawnList(args);
    const std::vector<char*> envp = SpawnList(env);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // posix_spawn returns its error number, so the text is made from that and not from errno.
        run.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
        return run;
    }
    // The child's ends are closed here; while this process held a write end, reading the outputs
    // would never come to an end.
    in.Close(0);
    out.Close(1);
    err.Close(1);
    // Small inputs only: a settings file fits the pipe's buffer, so this never blocks.
    if (!input.empty() && write(in.fd[1], input.data(), input.size()) < 0)
        run.err = "cannot write the child's input\n";
    // Tells a child that reads to the end of its input that there is no more.
    in.Close(1);

    // One deadline for the whole run, so a child that keeps printing cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    // Both outputs are served together; reading one to its end first could leave the child blocked
    // on the other, full pipe.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, so setting -1 retires a finished stream. The
            // descriptor itself still belongs to its Pipe, which closes it.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            else
                fds[i].fd = -1;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A time-out and a death by signal both give -1.
    run.exitCode = WIFEXITED(status) && !run.timedOut ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> EnvironmentWithoutDisplay() {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        // Compared by name alone: "KORVEX_COM1=/dev/x" gives "KORVEX_COM1", which the prefix test
        // drops.
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
            name != "KORVEX_PORT" && !name.starts_with("KORVEX_COM"))
            environment.push_back(entry);
    }
    return environment;
}

ChildProgram::~ChildProgram() {
    Stop(SIGTERM);
}

bool ChildProgram::Start(const std::vector<std::string>& argv, const std::string& log,
                         const std::optional<std::vector<std::string>>& environment) {
    // A program still running from an earlier Start is ended first, and its status is cleared so
    // that it is not taken for the new one's.
    Stop(SIGTERM);
    m_ended.reset();
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment.value_or(std::vector<std::string>{});
    const std::vector<char*> argp = SpawnList(args);
    const std::vector<char*> envp = SpawnList(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!log.empty()) {
        // Appending keeps the text of earlier starts with the same log. Standard error is copied
        // from standard output afterwards, so this order sends both to the log.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // No environment given means this process's own is inherited; an empty list given means a
    // child with no variables at all.
    const int spawned = posix_spawn(&m_pid, argp[0], &actions, nullptr, argp.data(),
                                    environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        m_pid = -1;
    return spawned == 0;
}

bool ChildProgram::Running() {
    int status = 0;
    // Reaps the child as soon as it has ended. m_ended keeps the raw wait status, not the exit
    // code: on Linux an exit with 3 is stored as 768. Clearing m_pid stops later calls from
    // signalling a number that may be reused.
    if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_ended = status;
        m_pid = -1;
    }
    return m_pid > 0;
}

std::optional<int> ChildProgram::Wait(std::chrono::milliseconds limit) {
    if (m_pid > 0)
        Eventually([&] { return !Running(); }, limit);
    // A child that had already ended gives its kept status without waiting; one still running at
    // the limit gives nullopt.
    return m_pid > 0 ? std::nullopt : m_ended;
}

std::optional<int> ChildProgram::Stop(int signal, std::chrono::milliseconds limit) {
    if (m_pid <= 0)
        return std::nullopt;
    kill(m_pid, signal);
    const std::optional<int> status = Wait(limit);
    // Still set only when the limit passed. SIGKILL cannot be caught, so the blocking wait ends,
    // and the caller gets nullopt as the sign that force was needed.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    return status;
}
