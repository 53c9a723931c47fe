/*
 * Lets tests wait for, record and inspect a serial port whose monitor runs on its own thread.
 * PollUntil drives the waiting: it runs the pending UI jobs on the calling thread, which is how
 * messages reach a RecordingOwner, and then tests the caller's condition. The message box hook may
 * run on another thread, so its list is locked and it wakes the UI thread. StderrCapture and
 * Watchdog act from construction to destruction. MonitorThreads finds thread ids by name, and
 * SleepsInPoll and ThreadRunTime read those threads' files under /proc.
 */
#include "tests/serial/TestSupport.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "framework/UiThread.h"
#include "serial/SerialPort.h"

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, Serve serve) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Jobs run before the condition is tested, so done() sees their effect in the same round.
        // It is also tested before the deadline, so even a zero timeout gives it one try.
        if (serve == Serve::UiThread)
            fw::RunPendingUiJobs();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

fw::LResult RecordingOwner::WindowProc(fw::Message message, fw::WParam wParam, fw::LParam lParam) {
    messages.push_back({message, wParam, lParam});
    return 0;
}

std::string RecordingOwner::ReceivedBytes() const {
    std::string bytes;
    for (const ReceivedMessage& m : messages) {
        if (m.message == WM_PORT_RXCHAR)
            bytes.push_back(static_cast<char>(m.wParam));
    }
    return bytes;
}

std::vector<fw::Message> RecordingOwner::MessageIds() const {
    std::vector<fw::Message> ids;
    for (const ReceivedMessage& m : messages)
        ids.push_back(m.message);
    return ids;
}

MessageBoxRecorder::MessageBoxRecorder() {
    // The hook holds `this`, so the recorder must outlive its installation. Nested recorders must
    // go in reverse order, as each puts back the hook it found.
    m_previous = fw::SetMessageBoxHook([this](const fw::MessageBoxRequest& request) {
        {
            // The lock ends before the wake-up, so the UI thread does not wake only to wait for it
            // in Count() or Boxes().
            std::lock_guard lock(m_mutex);
            m_boxes.push_back(request);
        }
        fw::WakeUiThread();
        return fw::kIdOk;
    });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    fw::SetMessageBoxHook(m_previous);
}

std::vector<fw::MessageBoxRequest> MessageBoxRecorder::Boxes() const {
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::size_t MessageBoxRecorder::Count() const {
    std::lock_guard lock(m_mutex);
    return m_boxes.size();
}

StderrCapture::StderrCapture() {
    // Text still buffered belongs to the old stderr and must leave before the descriptor is
    // switched.
    std::fflush(stderr);
    char name[] = "/tmp/korvex-stderr-XXXXXX";
    m_file = ::mkstemp(name);
    ::unlink(name);
    m_saved = ::dup(STDERR_FILENO);
    ::dup2(m_file, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    // The order matters: flush into the file, restore the descriptor, then read and print.
    // Printing earlier would write back into the capture file.
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    // Shown again, so that a failing test's output still tells what happened.
    const std::string text = Text();
    std::fwrite(text.data(), 1, text.size(), stderr);
    ::close(m_file);
}

std::string StderrCapture::Text() const {
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        // stderr shares this descriptor's file offset. pread() leaves that offset alone, so later
        // output still goes to the end.
        const ssize_t n = ::pread(m_file, buffer, sizeof buffer, offset);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

Watchdog::Watchdog(const char* what, std::chrono::milliseconds limit) {
    m_thread = std::thread([this, what, limit] {
        std::unique_lock lock(m_mutex);
        // The predicate is tested before waiting, so a destructor that ran first is noticed.
        // `what` is kept as a pointer and must stay valid until then.
        if (!m_disarmed.wait_for(lock, limit, [this] { return m_done; })) {
            std::fprintf(stderr, "Watchdog: %s did not return within %lld ms\n", what,
                         static_cast<long long>(limit.count()));
            std::abort();
        }
    });
}

Watchdog::~Watchdog() {
    {
        // Setting the flag under the mutex keeps the notification from falling between the
        // predicate's test and the wait, where it would be lost and join() would last the full
        // limit.
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_disarmed.notify_all();
    m_thread.join();
}

std::vector<pid_t> MonitorThreads() {
    std::vector<pid_t> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "korvex-serial")
            threads.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return threads;
}

namespace {

std::string ThreadFile(pid_t thread, const char* name) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/" + name);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

bool SleepsInPoll(pid_t thread) {
    // The state follows the command name, which may hold blanks and parentheses.
    const std::string stat = ThreadFile(thread, "stat");
    // For "42 (a b) S 1" the last ')' is at 7 and the state at 9. If the thread is gone the text
    // is empty, npos + 2 wraps to 1, and the size check returns false.
    const std::size_t state = stat.rfind(')') + 2;
    if (state >= stat.size() || stat[state] != 'S')
        return false;
    // The number of the system call it sleeps in, or "running".
    std::istringstream call(ThreadFile(thread, "syscall"));
    long number = -1;
    if (!(call >> number))
        return false;
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}

std::chrono::nanoseconds ThreadRunTime(pid_t thread) {
    std::istringstream schedstat(ThreadFile(thread, "schedstat"));
    long long ran = -1;
    schedstat >> ran;
    return std::chrono::nanoseconds(ran);
}
