// Runs the real korvex-switch-sim and talks to it over its pseudo-terminal as the program does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: the machine running the tests may be busy.
constexpr auto kTimeout = 10s;

// A file that is not there yet reads as empty text instead of failing, so the polling loops can
// call this before the emulator has written anything.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    // The search resumes one character further on, so overlapping matches count too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// User plus system CPU time of a process, from /proc/<pid>/stat.
std::chrono::milliseconds CpuTime(pid_t pid) {
    // The process must not have been reaped yet, because its stat file goes away with it.
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // Fields after the command name, which may hold blanks, start at field 3 (state).
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    // The index is the field's number in the stat file: 14 is user time and 15 system time, both
    // in clock ticks.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stoll(field);
        }
    }
    // Multiplying first keeps the fraction: at 100 ticks a second, 7 ticks give 70 ms, where
    // dividing first would give 0.
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// The exit code stays -1 for a run that timed out or was ended by a signal.
struct RunResult {
    int exitCode = -1;
    std::string stdoutText;
    std::string stderrText;
};

// Gives each test its own folder, one emulator in m_pid and one client in m_client. Start comes
// before OpenClient, which needs the link. The helpers' ASSERT macros leave only the helper
// itself, so tests wrap those calls in ASSERT_NO_FATAL_FAILURE to stop as well.
class SwitchSim : public ::testing::Test {
protected:
    void SetUp() override {
        m_link = m_dir / "ttyKORVEX";
        m_log = m_dir / "sim.log";
    }

    void TearDown() override {
        CloseClient();
        // The check matters: kill with -1 would signal every process the user may signal. SIGKILL
        // cannot be caught, so the wait behind it ends.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // Starts the emulator on the link and waits until it serves.
    void Start(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"--link", m_link, "--log", m_log};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        m_pid = Spawn(arguments, m_dir / "stdout", m_dir / "stderr");
        ASSERT_GT(m_pid, 0);
        // Waiting for the log line instead of a fixed time keeps the tests quick and steady on a
        // slow machine.
        ASSERT_NO_FATAL_FAILURE(WaitForLog("listening on"))
            << "stderr: " << ReadFile(m_dir / "stderr");
    }

    // Runs the emulator to its end, for arguments that stop it at once.
    RunResult RunToEnd(const std::vector<std::string>& arguments) {
        // The pid stays local and the output files have their own names, so this can run beside
        // the emulator in m_pid.
        const pid_t pid = Spawn(arguments, m_dir / "run.out", m_dir / "run.err");
        RunResult result;
        const std::optional<int> status = WaitForExit(pid);
        if (!status) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            // ADD_FAILURE records the failure and goes on; FAIL would not compile here, as it
            // returns without a value.
            ADD_FAILURE() << "emulator did not stop";
            return result;
        }
        result.exitCode = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        result.stdoutText = ReadFile(m_dir / "run.out");
        result.stderrText = ReadFile(m_dir / "run.err");
        return result;
    }

    static pid_t Spawn(const std::vector<std::string>& arguments, const fs::path& out,
                       const fs::path& err) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(outFd, STDOUT_FILENO);
            dup2(errFd, STDERR_FILENO);
            // The array points into the strings of arguments, which live until execv replaces the
            // process. execv needs the null pointer at its end.
            std::vector<char*> argv = {const_cast<char*>(KORVEX_SWITCH_SIM)};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied
            // from the test process, which exit would run and flush a second time. The parent then
            // sees exit code 127.
            _exit(127);
        }
        return pid;
    }

    static std::optional<int> WaitForExit(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child runs. Once it returns the pid, the
            // child is reaped and the pid must not be signalled again.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    // Stops the emulator as a user or a test harness does.
    int Terminate() {
        kill(m_pid, SIGTERM);
        const std::optional<int> status = WaitForExit(m_pid);
        EXPECT_TRUE(status) << "emulator ignored SIGTERM";
        if (!status) {
            return -1;
        }
        // Keeps TearDown from signalling a reaped pid, which the system may have given to another
        // process. After a timeout m_pid stays set, so TearDown still kills the emulator.
        m_pid = -1;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    void OpenClient() {
        // O_NOCTTY keeps the line from becoming the test's controlling terminal, and O_NONBLOCK
        // keeps reads from hanging. An earlier client must be closed first, since its descriptor
        // is overwritten here.
        m_client = open(m_link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(m_client, 0) << "cannot open " << m_link << ": " << strerror(errno);
        // Bytes left from an earlier client must not pass for a reply to this one.
        m_pending.clear();
    }

    void CloseClient() {
        if (m_client >= 0) {
            close(m_client);
            m_client = -1;
        }
    }

    void Send(const std::string& command) {
        ASSERT_EQ(write(m_client, command.data(), command.size()),
                  static_cast<ssize_t>(command.size()));
    }

    // The next frame, "S" to "L", skipping whatever stands before its "S".
    std::string ReadFrame() {
        // One deadline covers the whole call, so a trickle of bytes without a complete frame
        // cannot extend it.
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        for (;;) {
            const std::size_t start = m_pending.find('S');
            const std::size_t end =
                start == std::string::npos ? std::string::npos : m_pending.find('L', start);
            if (end != std::string::npos) {
                std::string frame = m_pending.substr(start, end - start + 1);
                // Drops the frame and the junk before it but keeps the rest for the next call:
                // "#S0901LS01" returns "S0901L" and leaves "S01".
                m_pending.erase(0, end + 1);
                return frame;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                // The timeout is returned as text, so the caller's comparison fails and shows what
                // did arrive.
                return "timed out, got \"" + m_pending + "\"";
            }
            pollfd fd{m_client, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) > 0 && (fd.revents & POLLIN)) {
                char buffer[256];
                const ssize_t length = read(m_client, buffer, sizeof buffer);
                if (length > 0) {
                    m_pending.append(buffer, static_cast<std::size_t>(length));
                }
            }
        }
    }

    // Returns the next frame, whatever it answers, so earlier replies must have been read before.
    std::string Exchange(const std::string& command) {
        Send(command);
        return ReadFrame();
    }

    // Waits until the log holds `line` at least `count` times.
    void WaitForLog(const std::string& line, std::size_t count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        // Counts from the start of the log, not from this call: to wait for a second "client
        // detached", pass 2.
        while (CountOf(ReadFile(m_log), line) < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "log lacks \"" << line << "\":\n"
                << ReadFile(m_log);
            std::this_thread::sleep_for(10ms);
        }
    }

    // Must stand before m_dir, because members are initialised in the order of their declaration
    // and m_dir asks this one for its path.
    TempFolder m_folder{"korvex-sim"};
    fs::path m_dir = m_folder.Path();
    fs::path m_link;
    fs::path m_log;
    pid_t m_pid = -1;
    int m_client = -1;
    // Bytes read from the line that ReadFrame has not yet returned or skipped.
    std::string m_pending;
};

TEST_F(SwitchSim, ServesClientsOneAfterAnotherWithoutSpinningInBetween) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(OpenClient());

    termios line{};
    ASSERT_EQ(tcgetattr(m_client, &line), 0);
    // In canonical mode a read would wait for a line end, which the frames do not have; with echo
    // on, the emulator would get its own replies back as input.
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u) << "the line is not raw";

    EXPECT_EQ(Exchange("SR 04 L"), "S0400010203L");
    EXPECT_EQ(Exchange("SW 01 03L"), "S0901L");
    EXPECT_EQ(Exchange("SR 01 L"), "S0103L");
    EXPECT_EQ(Exchange("SW 07 02 3F 6F 10 30 01 02 0907L"), "S0901L");
    EXPECT_EQ(Exchange("SR 07 L"), "S07023F6F103001020907L");

    // The program asks for exclusive access; it must not outlive the program's close.
    ASSERT_EQ(ioctl(m_client, TIOCEXCL), 0);
    CloseClient();
    ASSERT_NO_FATAL_FAILURE(WaitForLog("client detached"));

    const std::chrono::milliseconds before = CpuTime(m_pid);
    std::this_thread::sleep_for(1s);
    // A busy loop would use up to 1000 ms of CPU time in that second; 100 ms leaves room for
    // coarse clock ticks.
    EXPECT_LT(CpuTime(m_pid) - before, 100ms) << "the emulator works while no client is there";

    ASSERT_NO_FATAL_FAILURE(OpenClient());
    int exclusive = -1;
    ASSERT_EQ(ioctl(m_client, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    // The route and the EDID settings written by the first client are still there for the second.
    EXPECT_EQ(Exchange("SR 04 L"), "S0400030203L");
    EXPECT_EQ(Exchange("SR 07 L"), "S07023F6F103001020907L");
    CloseClient();

    EXPECT_EQ(Terminate(), 0);
    // symlink_status looks at the link itself. Following it would report a dangling link as absent
    // and hide one left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_link))) << "the link outlived the emulator";
}

TEST_F(SwitchSim, ReplyToAClientThatLeftDoesNotGreetTheNextOne) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(OpenClient());
    Send("SR 04 L");
    // Left unread in the line when the client goes.
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    int unread = 0;
    // FIONREAD tells how many bytes wait without taking them, so the reply is known to have
    // arrived and stays unread.
    while (ioctl(m_client, FIONREAD, &unread) == 0 && unread == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no reply";
        std::this_thread::sleep_for(10ms);
    }
    CloseClient();
    ASSERT_NO_FATAL_FAILURE(WaitForLog("client detached"));

    ASSERT_NO_FATAL_FAILURE(OpenClient());
    // Asks for another register than before, so a leftover "S0400010203L" could not pass for this
    // reply.
    EXPECT_EQ(Exchange("SR 02 L"), "S0202L");
}

TEST_F(SwitchSim, LogsEveryCommandIncludingIgnoredOnes) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(OpenClient());
    // Sent without reading, because an ignored command gets no reply; ReadFrame would run into its
    // timeout.
    Send("\r\nSW 01 09L");
    EXPECT_EQ(Exchange("SR 01 L"), "S0101L");
    EXPECT_EQ(Exchange("SW 00 02L"), "S0901L");
    // Read once, without waiting, so the emulator has to log a command before its reply can reach
    // the client.
    const std::string log = ReadFile(m_log);
    EXPECT_NE(log.find("rx \"SW 01 09L\" ignored"), std::string::npos) << log;
    EXPECT_NE(log.find("rx \"SR 01 L\""), std::string::npos) << log;
    EXPECT_NE(log.find(" rx \"SW 00 02L\" route output 1 (wire 00) to input 3 (wire 02) -> "
                       "\"S0901L\"\n"),
              std::string::npos)
        << log;
}

TEST_F(SwitchSim, PacedDelayedNoisyRepliesStillDecode) {
    ASSERT_NO_FATAL_FAILURE(Start({"--pace", "9600", "--delay", "20", "--noise"}));
    ASSERT_NO_FATAL_FAILURE(OpenClient());
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(Exchange("SR 04 L"), "S0400010203L");
        // Output 2 is on input 2 from the start, so this write changes nothing and the read above
        // gives the same reply in each round.
        EXPECT_EQ(Exchange("SW 02 02L"), "S0901L");
    }
    // ReadFrame skips what stands before a frame; what follows the last one is noise too.
    EXPECT_EQ(m_pending.find_first_of("0123456789ABCDEFabcdefSL"), std::string::npos) << m_pending;
}

TEST_F(SwitchSim, FrontPanelReportsRouteChangesUnasked) {
    ASSERT_NO_FATAL_FAILURE(Start({"--front-panel", "0.05"}));
    ASSERT_NO_FATAL_FAILURE(OpenClient());
    // Nothing has been sent, so whatever arrives is unasked.
    const std::string report = ReadFrame();
    ASSERT_TRUE(std::regex_match(report, std::regex("S0[0-3]0[0-3]L"))) << report;
    // The log names the route as the window numbers it, beside the wire's digits.
    const int output = report[2] - '0';
    // In "S0203L", index 2 is the output's digit and index 4 the input's, so the log must say
    // "output 3 (wire 02) to input 4 (wire 03)".
    const int input = report[4] - '0';
    const std::string line = "front panel: output " + std::to_string(output + 1) + " (wire 0" +
                             report[2] + ") to input " + std::to_string(input + 1) + " (wire 0" +
                             report[4] + ") -> \"" + report + "\"";
    ASSERT_NO_FATAL_FAILURE(WaitForLog(line));
}

TEST_F(SwitchSim, FloodsEachClientAndEndsWithAReportOfAllRoutes) {
    constexpr std::size_t kFloodBytes = 200'000;
    ASSERT_NO_FATAL_FAILURE(Start({"--flood", std::to_string(kFloodBytes)}));
    // Groups: 1 is the byte count, 2 the number of reports, 3 to 6 the inputs of outputs 1 to 4,
    // and 7 the last report. The pattern itself contains )" and so needs the re delimiter.
    const std::regex done(
        R"re(flood done: (\d+) bytes, (\d+) route reports; outputs 1 2 3 4 on inputs )re"
        R"re(([1-4]) ([1-4]) ([1-4]) ([1-4]) -> "(S04\d{8}L)")re");
    for (int client = 0; client < 2; ++client) {
        ASSERT_NO_FATAL_FAILURE(OpenClient());
        // Read as it comes: the flood goes on only as fast as the client takes it.
        std::string stream;
        std::string line;  // what figures point into
        std::smatch figures;
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        for (;;) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << stream.size() << " bytes";
            const std::string log = ReadFile(m_log);
            if (CountOf(log, "flood done") == static_cast<std::size_t>(client + 1)) {
                line = log.substr(log.rfind("flood done"));
                ASSERT_TRUE(std::regex_search(line, figures, done)) << line;
                // The log may announce the end while bytes are still in the line, so reading goes
                // on until the announced number has arrived.
                if (stream.size() >= std::stoul(figures[1])) {
                    break;
                }
            }
            pollfd fd{m_client, POLLIN, 0};
            // Waits at most 100 ms, so the log and the deadline are checked even when no bytes
            // come.
            if (poll(&fd, 1, 100) > 0 && (fd.revents & POLLIN)) {
                char buffer[65536];
                const ssize_t length = read(m_client, buffer, sizeof buffer);
                ASSERT_GE(length, 0) << strerror(errno);
                stream.append(buffer, static_cast<std::size_t>(length));
            }
        }
        const std::string last = figures[7].str();
        for (int output = 0; output < 4; ++output) {
            // The log counts inputs from 1 and the wire from 0. In "S0400030203L", output 1 has
            // its two digits at index 5: "03", which the log must show as 4.
            EXPECT_EQ(std::stoi(figures[3 + output]) - 1, std::stoi(last.substr(3 + 2 * output, 2)))
                << "inputs numbered unlike the report: " << line;
        }
        EXPECT_GE(stream.size(), kFloodBytes);
        // The flood may run past the requested size, but its own total has to match to the byte.
        EXPECT_EQ(std::to_string(stream.size()), figures[1].str()) << "bytes lost or added";
        // Each report ends in the only "L" it has, so counting that letter counts reports, the
        // last one included.
        EXPECT_EQ(std::to_string(CountOf(stream, "L")), figures[2].str());
        EXPECT_TRUE(stream.ends_with(last)) << stream.substr(stream.size() - 40);
        // The reports changed the switch's routes, as its front panel does.
        EXPECT_EQ(Exchange("SR 04 L"), last);
        CloseClient();
        ASSERT_NO_FATAL_FAILURE(WaitForLog("client detached", client + 1));
    }
}

TEST_F(SwitchSim, UnplugSignalHangsUpAndServesANewLineUnderTheSameLink) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(OpenClient());
    EXPECT_EQ(Exchange("SW 02 01L"), "S0901L");
    for (int unplug = 1; unplug <= 3; ++unplug) {
        const fs::path before = fs::read_symlink(m_link);
        ASSERT_EQ(kill(m_pid, SIGUSR1), 0);
        ASSERT_NO_FATAL_FAILURE(WaitForLog("unplugged", unplug));
        // Start has already logged this line once, hence one more than the number of unplugs.
        ASSERT_NO_FATAL_FAILURE(WaitForLog("listening on", unplug + 1));

        // What a program holding the old line sees: a hang-up, then nothing to read.
        pollfd fd{m_client, POLLIN, 0};
        // poll reports POLLHUP even though only POLLIN is asked for, so a hang-up alone ends the
        // wait.
        ASSERT_EQ(poll(&fd, 1, 10'000), 1);
        EXPECT_TRUE(fd.revents & POLLHUP) << fd.revents;
        char byte = 0;
        // After a hang-up a read may give 0 for end of file or -1 for an error; both count as
        // nothing to read.
        EXPECT_LE(read(m_client, &byte, 1), 0);
        // The link keeps its name but must lead to a new terminal.
        EXPECT_NE(fs::read_symlink(m_link), before);

        CloseClient();
        ASSERT_NO_FATAL_FAILURE(OpenClient());
        // Plugged in again, the switch still has its routes.
        EXPECT_EQ(Exchange("SR 02 L"), "S0201L");
    }
    const std::chrono::milliseconds before = CpuTime(m_pid);
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(CpuTime(m_pid) - before, 100ms) << "the emulator spins after an unplug";
    CloseClient();
    EXPECT_EQ(Terminate(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_link))) << "the link outlived the emulator";
}

TEST_F(SwitchSim, ReplacesAStaleLinkButNoRegularFile) {
    // The target does not exist, like a link left over from an emulator that was killed.
    fs::create_symlink("/dev/pts/nonexistent", m_link);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(OpenClient());
    EXPECT_EQ(Exchange("SR 00 L"), "S0000L");

    const fs::path file = m_dir / "precious";
    // The temporary stream is destroyed at the end of the statement, so the text is on file before
    // the emulator runs.
    std::ofstream(file) << "keep me";
    const RunResult result = RunToEnd({"--link", file});
    // Exit code 1 stands for a failure at start, apart from the 2 for bad options.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(ReadFile(file), "keep me");
}

TEST_F(SwitchSim, PrintsTheSlavePathWithoutALink) {
    // Start would pass --link, so the emulator is spawned directly. TearDown does not know this
    // pid, so the test has to stop and reap it itself.
    const pid_t pid = Spawn({}, m_dir / "out", m_dir / "err");
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    std::string path;
    // Waits for the line end, so a path written only in part is not taken for the whole.
    while ((path = ReadFile(m_dir / "out")).empty() || path.back() != '\n') {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Leaves the loop instead of failing, so the emulator is still stopped before the path
            // is checked.
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGINT);
    const std::optional<int> status = WaitForExit(pid);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
}

TEST_F(SwitchSim, RejectsBadOptionsWithExitCodeTwo) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--delay", "soon"}}) {
        const RunResult result = RunToEnd(arguments);
        EXPECT_EQ(result.exitCode, 2);
        // One line end means exactly one line of error text, and an empty stdout keeps it from
        // being read as a terminal path.
        EXPECT_EQ(CountOf(result.stderrText, "\n"), 1u) << result.stderrText;
        EXPECT_EQ(result.stdoutText, "");
    }
    EXPECT_EQ(RunToEnd({"--help"}).exitCode, 0);
}

}  // namespace
