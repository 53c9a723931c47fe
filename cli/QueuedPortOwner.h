// The port's owner in korvexctl: the monitor thread only queues what it reads and the errors it
// meets; the main thread takes them and does all the decoding, so the protocol state is touched
// by one thread only, as in the window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "serial/PortOwner.h"

namespace cli {

class QueuedPortOwner : public serial::PortOwner {
public:
    using Clock = std::chrono::steady_clock;

    void PortInput(unsigned port, std::uint32_t events, const std::uint8_t* bytes,
                   std::size_t count) override;
    void PortError(unsigned port, const char* operation, const serial::DeviceError& error) override;
    // Nothing the monitor hands over needs this thread, so it simply waits.
    void AwaitMonitorEnd(const std::function<bool()>& monitorEnded) override;
    void MonitorEnded() override;

    // Waits until input or an error is queued, or the deadline passes; moves the input into
    // `input`. An error is returned (and forgotten) in preference to input; "" when none.
    std::string Take(Clock::time_point deadline, std::string& input);

private:
    std::mutex m_mutex;
    std::condition_variable m_cvChanged;
    std::string m_input;
    std::string m_error;  // the first failure not yet taken, as a line of text
};

}  // namespace cli
