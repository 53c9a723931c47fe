// What systemd hears of korvexd (Type=notify): ready once it listens, alive while its loop
// turns (the watchdog), and stopping. Nothing is sent when it runs outside systemd.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace service {

class Notifier {
public:
    explicit Notifier(boost::asio::io_context& io);
    void Ready(const std::string& status);
    void Stopping();

private:
    void Pet();

    boost::asio::steady_timer m_watchdog;
    std::chrono::microseconds m_interval{0};
};

}  // namespace service
