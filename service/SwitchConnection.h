// The line to the switch inside korvexd's loop: opened beside the loop (an open may take seconds
// or hang), read and written without blocking, reopened with a growing pause when it goes away,
// and polled for the routes when idle. The session decides what is sent and what a reply means;
// this class carries bytes and time to it and hands its events on.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/Device.h"
#include "serial/Line.h"
#include "session/Session.h"

namespace service {

class SwitchConnection {
public:
    using Done = std::function<void(const session::Event& event)>;

    // Told of every event of the session (after the command it ends has been told), and of the
    // line coming and going.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void OnSwitchEvent(const session::Event& event) = 0;
        virtual void OnConnectionChanged(bool connected) = 0;
    };

    SwitchConnection(boost::asio::io_context& io, std::string port,
                     std::chrono::milliseconds timeout, std::chrono::milliseconds poll);
    ~SwitchConnection();
    SwitchConnection(const SwitchConnection&) = delete;
    SwitchConnection& operator=(const SwitchConnection&) = delete;

    void AddListener(Listener* listener) { m_listeners.push_back(listener); }
    void Start();
    // Ends: what is in flight gets up to `grace` to be answered, then the line is closed and
    // every command left ends offline; `stopped` is called from the loop.
    void Stop(std::chrono::milliseconds grace, std::function<void()> stopped);

    // Queues a request; `done` is called from the loop with the event that ends it (kOffline,
    // at once, while the line is down). Returns its ticket, 0 when it was not queued.
    session::Ticket Submit(session::Request request, Done done);

    const session::SwitchState& State() const { return m_session.State(); }
    bool Connected() const { return m_session.State().connected; }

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
    void ArmPoll();
    void Dispatch(const std::vector<session::Event>& events);
    void Close() noexcept;
    void FinishStop();

    boost::asio::io_context& m_io;
    std::string m_port;
    std::chrono::milliseconds m_poll;
    session::Session m_session;
    std::unique_ptr<serial::Device> m_device;
    boost::asio::posix::stream_descriptor m_descriptor;
    boost::asio::steady_timer m_deadlineTimer;
    boost::asio::steady_timer m_pollTimer;
    boost::asio::steady_timer m_reopenTimer;
    std::shared_ptr<OpenGuard> m_openGuard;
    std::chrono::milliseconds m_backoff;
    std::string m_out;  // what is still to be written
    bool m_bWriting = false;
    bool m_bReading = false;
    bool m_bReportedDown = false;
    std::map<session::Ticket, Done> m_done;
    std::vector<Listener*> m_listeners;
    session::Clock::time_point m_lastSent{};
    bool m_bStopping = false;
    std::function<void()> m_stopped;
};

}  // namespace service
