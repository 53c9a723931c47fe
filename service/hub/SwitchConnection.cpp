/*
 * Carries bytes between the switch's line and the session, and keeps reopening the line when it is
 * lost. A detached thread opens the device and posts the result to the loop, where everything else
 * runs. Input goes from OnInput through the session to Dispatch, which tells the observer and then
 * pumps the next command; Pump puts a frame in m_out and Flush writes what the device takes. Read,
 * write and setup failures meet in Lost, and the ways a stop can end meet in FinishStop.
 */
#include "service/hub/SwitchConnection.h"

#include <boost/asio/post.hpp>
#include <thread>

#include "serial/Line.h"
#include "serial/LogText.h"
#include "service/base/Log.h"

namespace service {
namespace {

namespace asio = boost::asio;

// The pause between attempts to open starts at half a second and grows to at most 30 s.
constexpr std::chrono::milliseconds kFirstReopen{500};
constexpr std::chrono::milliseconds kLastReopen{30'000};
constexpr std::size_t kReadChunk = 4096;
// The session keeps a little more of the noise than a debug line needs.
constexpr std::size_t kNoiseShown = 256;

}  // namespace

// Shared with the thread that opens the line: the result is handed to the loop only while the
// connection still wants it.
struct SwitchConnection::OpenGuard {
    // Held by the opening thread while it posts, so the destructor cannot finish between the check
    // of `wanted` and the use of the io_context.
    std::mutex mutex;
    bool wanted = true;
};

SwitchConnection::SwitchConnection(asio::io_context& io, LoopClock& clock, std::string port,
                                   std::chrono::milliseconds timeout)
    : m_io(io),
      m_clock(clock),
      m_port(std::move(port)),
      m_session({timeout, true}),
      m_descriptor(io),
      m_deadlineTimer(clock.NewTimer()),
      m_graceTimer(clock.NewTimer()),
      m_reopen(clock, kFirstReopen, kLastReopen) {}

// Ends without telling the observer or calling `stopped`. Clearing `wanted` makes a thread still
// opening the line drop its device.
SwitchConnection::~SwitchConnection() {
    if (m_openGuard) {
        const std::lock_guard lock(m_openGuard->mutex);
        m_openGuard->wanted = false;
    }
    Close();
}

void SwitchConnection::Start() {
    Open();
}

void SwitchConnection::Open() {
    auto guard = std::make_shared<OpenGuard>();
    m_openGuard = guard;
    // A connect may take seconds and a terminal's open may hang: the loop does not wait for it.
    std::thread([this, guard, port = m_port, io = &m_io] {
        std::unique_ptr<serial::Device> device;
        serial::DeviceError refused;
        const serial::OpenResult result =
            serial::OpenLine(port, serial::kSwitchLine, device, refused);
        std::lock_guard lock(guard->mutex);
        if (!guard->wanted)
            return;
        asio::post(*io, [this, guard, result, refused, device = std::move(device)]() mutable {
            // `wanted` is tested first: once it is false the connection may be gone, and
            // m_openGuard is one of its members. An unwanted device is destroyed with this
            // handler.
            if (guard->wanted && guard == m_openGuard)
                Opened(std::move(device), result, refused);
        });
    }).detach();
}

void SwitchConnection::Opened(std::unique_ptr<serial::Device> device,
                              const serial::OpenResult& result,
                              const serial::DeviceError& refused) {
    m_openGuard.reset();
    if (m_stopping)
        return;
    if (!result) {
        // The first failure of an outage is a warning and the later ones are debug lines, while
        // the observer is told of each.
        if (!m_reportedDown)
            Log(Priority::kWarning, "offline: cannot open " + result.Reason());
        else
            Log(Priority::kDebug, "still offline: " + result.Reason());
        m_reportedDown = true;
        if (m_observer != nullptr)
            m_observer->OnLineChanged(
                false, "the line to the switch cannot be opened: " + result.Reason());
        ScheduleReopen();
        return;
    }
    if (refused)
        Log(Priority::kWarning,
            result.device + ": the line settings were refused: " + serial::DescribeError(refused));
    m_device = std::move(device);
    m_device->DeferOwnOutput();
    boost::system::error_code error;
    // Asio watches the same descriptor that the device reads and writes; the device stays its
    // owner.
    m_descriptor.assign(m_device->Handle(), error);
    if (error) {
        m_device.reset();
        Lost("cannot watch " + result.device + ": " + error.message());
        return;
    }
    // Reset only once the line is being watched, so a line that opens but cannot be watched still
    // meets a growing pause.
    m_reopen.Reset();
    m_reportedDown = false;
    Log(Priority::kNotice, "online: " + result.device);
    Dispatch(m_session.Connected());
    if (m_observer != nullptr)
        m_observer->OnLineChanged(true, {});
    AwaitInput();
    Pump();
}

// The line is closed first, so that the Pump inside Dispatch finds no device and sends nothing
// while the session's commands are being ended. The observer hears of those before it hears that
// the line is down.
void SwitchConnection::Lost(const std::string& why) {
    Close();
    if (!m_reportedDown)
        Log(Priority::kWarning, "offline: " + why);
    m_reportedDown = true;
    Dispatch(m_session.Disconnected());
    if (m_observer != nullptr)
        m_observer->OnLineChanged(false, "the line to the switch went away: " + why);
    if (m_stopping)
        FinishStop();
    else
        ScheduleReopen();
}

void SwitchConnection::ScheduleReopen() {
    m_reopen.Schedule([this] {
        if (!m_stopping)
            Open();
    });
}

// May be called with the line already closed. m_reading and m_writing are left alone: the handlers
// of the cancelled waits clear them.
void SwitchConnection::Close() noexcept {
    m_deadlineTimer->Cancel();
    if (m_descriptor.is_open()) {
        boost::system::error_code ignored;
        m_descriptor.cancel(ignored);
        // The device owns its descriptor and closes it.
        m_descriptor.release();
    }
    m_device.reset();
    // The rest of a half-written frame must not go out on the next line.
    m_out.clear();
}

void SwitchConnection::AwaitInput() {
    // One wait at a time; the handler clears the flag before OnInput asks for the next.
    if (m_reading || !m_device)
        return;
    m_reading = true;
    // Waits for readiness only, as the bytes are read through the device.
    m_descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                            [this](const boost::system::error_code& error) {
                                m_reading = false;
                                if (!error && m_device)
                                    OnInput();
                            });
}

void SwitchConnection::OnInput() {
    std::string bytes(kReadChunk, '\0');
    std::size_t count = 0;
    const serial::DeviceError error =
        m_device->Read(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), count);
    if (error) {
        Lost(serial::DescribeError(error));
        return;
    }
    bytes.resize(count);
    Dispatch(m_session.Feed(bytes));
    // Pump flushes only when it has a frame, so bytes of the device's own are written here. If
    // Dispatch lost the line, this and AwaitInput do nothing.
    Flush();
    AwaitInput();
}

void SwitchConnection::Dispatch(const std::vector<session::Event>& events) {
    for (const session::Event& event : events) {
        if (event.kind == session::EventKind::kNoise)
            Log(Priority::kDebug, "<- noise " + serial::LogText(event.text, kNoiseShown));
        else if (!event.text.empty())
            Log(Priority::kDebug, "<- " + event.text);
        if (m_observer != nullptr)
            m_observer->OnSwitchEvent(event);
    }
    // A reply may have freed the session to send its next command. During a stop Pump sends
    // nothing, so once no answer is awaited the stop can finish.
    Pump();
    if (m_stopping && !m_session.Awaiting() && m_device)
        FinishStop();
}

std::optional<session::Ticket> SwitchConnection::Submit(session::Request request,
                                                        session::Clock::time_point answerBy) {
    if (m_stopping)
        return std::nullopt;
    const std::optional<session::Ticket> ticket = m_session.Submit(std::move(request), answerBy);
    // A frame that may go now is written before this returns, and a failed write runs Lost within
    // this call.
    if (ticket)
        Pump();
    return ticket;
}

void SwitchConnection::Pump() {
    if (!m_device || m_stopping)
        return;
    // Takes at most one frame; the next is asked for after later events or another Submit.
    if (const std::optional<std::string> frame = m_session.NextToSend(m_clock.Now())) {
        Log(Priority::kDebug, "-> " + *frame);
        m_out += *frame;
        Flush();
    }
    // Queued commands have deadlines too: one that waits behind a mute switch ends in time.
    ArmDeadline();
}

void SwitchConnection::Flush() {
    // While a wait for room is pending its handler does the writing, so new bytes just join m_out.
    if (m_writing || !m_device || (m_out.empty() && !m_device->HasOwnOutput()))
        return;
    std::size_t written = 0;
    // No wait here: what the device does not take now, its own bytes first, is written when it
    // has room.
    const serial::DeviceError error = m_device->Write(m_out.data(), m_out.size(), 0, -1, written);
    if (error) {
        Lost(serial::DescribeError(error));
        return;
    }
    // What was not taken stays in front: of a 10-byte frame with 4 written, 6 wait for room.
    m_out.erase(0, written);
    if (m_out.empty() && !m_device->HasOwnOutput())
        return;
    m_writing = true;
    m_descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                            [this](const boost::system::error_code& error) {
                                m_writing = false;
                                if (!error)
                                    Flush();
                            });
}

void SwitchConnection::ArmDeadline() {
    const std::optional<session::Clock::time_point> deadline = m_session.Deadline();
    if (!deadline)
        return;
    m_deadlineTimer->At(*deadline, [this] {
        // Expired commands end as events like any reply, so the observer hears of them and Pump
        // may send the next.
        Dispatch(m_session.Expire(m_clock.Now()));
        // A command that was sent while this waited has a later deadline of its own.
        ArmDeadline();
    });
}

// Commands still queued are not sent any more, since Pump stops at m_stopping; FinishStop ends
// them. The wait is over at the first of three: Dispatch finds no answer awaited, Lost closes the
// line, or the grace runs out.
void SwitchConnection::Stop(std::chrono::milliseconds grace, std::function<void()> stopped) {
    m_stopping = true;
    m_stopped = std::move(stopped);
    m_reopen.Cancel();
    if (m_openGuard) {
        std::lock_guard lock(m_openGuard->mutex);
        m_openGuard->wanted = false;
    }
    if (!m_device || !m_session.Awaiting()) {
        // Posted rather than called, so `stopped` does not run inside the caller's Stop.
        asio::post(m_io, [this] { FinishStop(); });
        return;
    }
    // The command in flight may still be answered; its deadline timer ends it otherwise.
    m_graceTimer->After(grace, [this] { FinishStop(); });
}

void SwitchConnection::FinishStop() {
    // An empty m_stopped means the stop has finished or was never asked for, so whichever path
    // comes second does nothing.
    if (!m_stopped)
        return;
    m_graceTimer->Cancel();
    Close();
    for (const session::Event& event : m_session.Disconnected()) {
        if (m_observer != nullptr)
            m_observer->OnSwitchEvent(event);
    }
    // Taken out and cleared before the call, so that a FinishStop reached from the callback
    // returns at once. A moved-from function need not be empty, hence the explicit null.
    const std::function<void()> stopped = std::move(m_stopped);
    m_stopped = nullptr;
    stopped();
}

}  // namespace service
