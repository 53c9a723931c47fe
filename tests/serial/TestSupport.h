// Waiting, watching and recording for the serial port tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/MessageBox.h"
#include "framework/Types.h"
#include "framework/Window.h"

inline constexpr std::chrono::milliseconds kWait{5000};
// How long to watch for something that must not happen.
inline constexpr std::chrono::milliseconds kQuiet{200};

enum class Serve { UiThread, Nothing };

// Polls done() until it holds or timeout passes. With Serve::UiThread, pending deliveries and
// error boxes of the monitor thread are served meanwhile.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               Serve serve = Serve::UiThread);

struct ReceivedMessage {
    fw::Message message;
    fw::WParam wParam;
    fw::LParam lParam;
};

// The owner window: records every message it is sent (UI thread only).
class RecordingOwner : public fw::Window {
public:
    fw::LResult WindowProc(fw::Message message, fw::WParam wParam, fw::LParam lParam) override;

    std::string ReceivedBytes() const;
    std::vector<fw::Message> MessageIds() const;

    std::vector<ReceivedMessage> messages;
};

// Records the message boxes instead of showing them, from whichever thread raises them.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();

    std::vector<fw::MessageBoxRequest> Boxes() const;
    std::size_t Count() const;

private:
    mutable std::mutex m_mutex;
    std::vector<fw::MessageBoxRequest> m_boxes;
    fw::MessageBoxHook m_previous;
};

// Collects what is written to standard error (the trace and the assertions) while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string Text() const;

private:
    int m_saved = -1;
    int m_file = -1;
};

// Ends the test program if a call that must return does not within the limit, so that a
// deadlock fails the run instead of hanging it.
class Watchdog {
public:
    Watchdog(const char* what, std::chrono::milliseconds limit = std::chrono::seconds(20));
    ~Watchdog();

private:
    std::mutex m_mutex;
    std::condition_variable m_disarmed;
    bool m_done = false;
    std::thread m_thread;
};

// The threads of this process that run a port's monitor.
std::vector<pid_t> MonitorThreads();
// Whether a thread of this process sleeps in poll(), as a monitor does between events.
bool SleepsInPoll(pid_t thread);
// How long a thread of this process has run on a CPU so far, to the nanosecond; -1 when the
// system does not say. It stands still exactly while the thread sleeps, so any wake-up moves it,
// however busy the machine.
std::chrono::nanoseconds ThreadRunTime(pid_t thread);
