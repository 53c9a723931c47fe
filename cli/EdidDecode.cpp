#include "cli/EdidDecode.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/Failure.h"
#include "serial/UniqueFd.h"

namespace cli {
namespace {

[[noreturn]] void CannotRun(const std::string& why) {
    throw Failure(kExitUsage, "--decode needs edid-decode (apt-get install edid-decode): " + why);
}

}  // namespace

std::string RunEdidDecode(const std::string& hex) {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        CannotRun(std::strerror(errno));
    serial::UniqueFd inputRead(input[0]), inputWrite(input[1]);
    if (pipe2(output, O_CLOEXEC) != 0)
        CannotRun(std::strerror(errno));
    serial::UniqueFd outputRead(output[0]), outputWrite(output[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inputRead.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.Get(), STDERR_FILENO);
    // Found on PATH by name; the EDID goes in on standard input, never on the command line.
    char program[] = "edid-decode";
    char check[] = "--check";
    char* argv[] = {program, check, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        CannotRun(std::strerror(spawned));
    inputRead.Reset();
    outputWrite.Reset();

    // A 256-byte EDID's dump fits any pipe's buffer: writing it all first cannot block on a
    // decoder that is already writing its answer.
    const ssize_t written = write(inputWrite.Get(), hex.data(), hex.size());
    inputWrite.Reset();
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(outputRead.Get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (written != static_cast<ssize_t>(hex.size()))
        CannotRun("it did not take the EDID");
    // --check makes edid-decode exit 1 when the EDID fails a check; its report says why.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        CannotRun(text.empty() ? "it failed" : text);
    return text;
}

}  // namespace cli
