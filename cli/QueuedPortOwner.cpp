#include "cli/QueuedPortOwner.h"

namespace cli {

void QueuedPortOwner::PortInput(unsigned /*port*/, std::uint32_t /*events*/,
                                const std::uint8_t* bytes, std::size_t count) {
    {
        std::lock_guard lock(m_mutex);
        m_input.append(reinterpret_cast<const char*>(bytes), count);
    }
    m_cvChanged.notify_all();
}

void QueuedPortOwner::PortError(unsigned /*port*/, const char* operation,
                                const serial::DeviceError& error) {
    {
        std::lock_guard lock(m_mutex);
        // A vanished device is reported once; anything after the first failure adds nothing.
        if (m_error.empty())
            m_error = std::string(operation) + " failed: " + serial::DescribeError(error);
    }
    m_cvChanged.notify_all();
}

void QueuedPortOwner::AwaitMonitorEnd(const std::function<bool()>& monitorEnded) {
    std::unique_lock lock(m_mutex);
    m_cvChanged.wait(lock, monitorEnded);
}

void QueuedPortOwner::MonitorEnded() {
    // Taken so that a waiter between its look at the predicate and its wait sees this notify.
    { std::lock_guard lock(m_mutex); }
    m_cvChanged.notify_all();
}

std::string QueuedPortOwner::Take(Clock::time_point deadline, std::string& input) {
    std::unique_lock lock(m_mutex);
    m_cvChanged.wait_until(lock, deadline, [this] { return !m_input.empty() || !m_error.empty(); });
    std::string error;
    error.swap(m_error);
    input.clear();
    input.swap(m_input);
    return error;
}

}  // namespace cli
