#include "service/base/LoopClock.h"

#include <boost/asio/steady_timer.hpp>

namespace service {
namespace {

class AsioTimer final : public Timer {
public:
    AsioTimer(const LoopClock& clock, boost::asio::io_context& io) : Timer(clock), m_timer(io) {}

    void At(TimePoint when, std::function<void()> due) override {
        m_timer.expires_at(when);
        // A wait that was set again, cancelled or outlived its timer may still be queued to run
        // as if it were due: only the one whose token is alive calls.
        m_armed = std::make_shared<char>();
        m_timer.async_wait([this, armed = std::weak_ptr<char>(m_armed),
                            due = std::move(due)](const boost::system::error_code& error) {
            if (error || armed.expired())
                return;
            m_armed.reset();
            due();
        });
    }

    void Cancel() override {
        m_armed.reset();
        m_timer.cancel();
    }

private:
    boost::asio::steady_timer m_timer;
    std::shared_ptr<char> m_armed;
};

}  // namespace

std::unique_ptr<Timer> AsioClock::NewTimer() {
    return std::make_unique<AsioTimer>(*this, m_io);
}

}  // namespace service
