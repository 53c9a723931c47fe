// The line to the switch inside korvexd's loop: opened beside the loop (an open may take seconds
// or hang), read and written without blocking, and reopened with a growing pause when it goes
// away. The session decides what is sent and what a reply means; this class carries bytes and
// time to it and hands its events to the hub.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/Device.h"
#include "serial/Line.h"
#include "service/base/Backoff.h"
#include "service/base/LoopClock.h"
#include "service/hub/SwitchLink.h"
#include "session/Session.h"

namespace service {

class SwitchConnection : public SwitchLink {
public:
    SwitchConnection(boost::asio::io_context& io, LoopClock& clock, std::string port,
                     std::chrono::milliseconds timeout);
    ~SwitchConnection() override;
    SwitchConnection(const SwitchConnection&) = delete;
    SwitchConnection& operator=(const SwitchConnection&) = delete;

    void Start();
    // Ends: what is in flight gets up to `grace` to be answered, then the line is closed and
    // every command left ends offline; `stopped` is called from the loop.
    void Stop(std::chrono::milliseconds grace, std::function<void()> stopped);

    // SwitchLink
    void SetObserver(Observer* observer) override { m_observer = observer; }
    std::optional<session::Ticket> Submit(session::Request request,
                                          session::Clock::time_point answerBy) override;
    bool Withdraw(session::Ticket ticket) override { return m_session.Drop(ticket); }
    const session::SwitchState& State() const override { return m_session.State(); }
    bool Busy() const override { return m_session.Busy(); }

private:
    struct OpenGuard;

    void Open();
    void Opened(std::unique_ptr<serial::Device> device, const serial::OpenResult& result,
                const serial::DeviceError& refused);
    void Lost(const std::string& why);
    void ScheduleReopen();
    void AwaitInput();
    void OnInput();
    void Pump();
    void Flush();
    void ArmDeadline();
    void Dispatch(const std::vector<session::Event>& events);
    void Close() noexcept;
    void FinishStop();

    boost::asio::io_context& m_io;
    LoopClock& m_clock;
    std::string m_port;
    session::Session m_session;
    std::unique_ptr<serial::Device> m_device;
    boost::asio::posix::stream_descriptor m_descriptor;
    std::unique_ptr<Timer> m_deadlineTimer;
    // How long a stop waits for the command in flight.
    std::unique_ptr<Timer> m_graceTimer;
    std::shared_ptr<OpenGuard> m_openGuard;
    Backoff m_reopen;
    std::string m_out;  // what is still to be written
    bool m_writing = false;
    bool m_reading = false;
    bool m_reportedDown = false;
    Observer* m_observer = nullptr;
    bool m_stopping = false;
    std::function<void()> m_stopped;
};

}  // namespace service
