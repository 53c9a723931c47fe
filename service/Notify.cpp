#include "service/Notify.h"

#include <systemd/sd-daemon.h>

namespace service {

Notifier::Notifier(boost::asio::io_context& io) : m_watchdog(io) {}

void Notifier::Ready(const std::string& status) {
    sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Twice per period: a loop that turns keeps the watchdog quiet, one that hangs does not.
        m_interval = std::chrono::microseconds(usec / 2);
        Pet();
    }
}

void Notifier::Pet() {
    sd_notify(0, "WATCHDOG=1");
    m_watchdog.expires_after(m_interval);
    m_watchdog.async_wait([this](const boost::system::error_code& error) {
        if (!error)
            Pet();
    });
}

void Notifier::Stopping() {
    m_watchdog.cancel();
    sd_notify(0, "STOPPING=1");
}

}  // namespace service
