#include "cli/SwitchSession.h"

#include <cstdio>
#include <thread>

#include "cli/Failure.h"
#include "serial/Line.h"
#include "serial/LogText.h"
#include "serial/PollWait.h"
#include "serial/PortNames.h"

namespace cli {
namespace {

using session::Clock;
using session::EventKind;

// A device server lets a line go a moment after its last client has left and refuses the next
// one until then; a script that runs korvexctl twice in a row should not have to know.
constexpr std::chrono::milliseconds kBusyServerRetry{2000};
constexpr std::chrono::milliseconds kBusyServerPause{100};
// The window's write time-out: a second per character and a second more.
constexpr long long kWriteMsPerByte = 1000;
constexpr long long kWriteMsConstant = 1000;
constexpr std::size_t kReadChunk = 4096;
// The session keeps a little more of the noise than a trace line needs.
constexpr std::size_t kNoiseShown = 256;

}  // namespace

SwitchSession::SwitchSession(const std::string& port, int timeoutMs, bool verbose)
    : m_session({std::chrono::milliseconds(timeoutMs), false}),
      m_timeoutMs(timeoutMs),
      m_verbose(verbose) {
    if (const std::string why = serial::CheckPortName(port); !why.empty())
        throw Failure(kExitUsage, "port " + port + ": " + why);
    Open(port);
    m_session.Connected();
}

void SwitchSession::Open(const std::string& port) {
    const Clock::time_point giveUp = Clock::now() + kBusyServerRetry;
    serial::DeviceError refused;
    serial::OpenResult opened = serial::OpenLine(port, serial::kSwitchLine, m_line, refused);
    while (!opened && serial::IsServerRefusal(opened.error) && Clock::now() < giveUp) {
        Trace("open: " + opened.Reason() + "; trying again");
        std::this_thread::sleep_for(kBusyServerPause);
        opened = serial::OpenLine(port, serial::kSwitchLine, m_line, refused);
    }
    if (!opened)
        throw Failure(kExitPort, "cannot open " + opened.Reason());
    // A setting the device refused leaves the port open, as in the window: worth a warning, as
    // the line may still work.
    if (refused)
        std::fprintf(stderr, "korvexctl: %s: the line settings were refused: %s\n",
                     opened.device.c_str(), serial::DescribeError(refused).c_str());
    Trace("opened " + opened.device);
}

void SwitchSession::Exchange(const std::string& what, session::Request request) {
    const bool acknowledged = request.kind == session::RequestKind::kRoute ||
                              request.kind == session::RequestKind::kApplyEdid;
    const session::Ticket ticket = *m_session.Submit(std::move(request));
    for (;;) {
        if (const std::optional<std::string> frame = m_session.NextToSend(Clock::now()))
            Send(what, *frame);
        std::vector<session::Event> events = m_session.Feed(Receive(what));
        for (session::Event& expired : m_session.Expire(Clock::now()))
            events.push_back(std::move(expired));
        for (const session::Event& event : events) {
            if (Ends(what, event, ticket, acknowledged))
                return;
        }
    }
}

void SwitchSession::Send(const std::string& what, const std::string& frame) {
    Trace("-> " + frame);
    // As the window does before every command: what the line still held answers nothing.
    m_line->Purge();
    std::size_t written = 0;
    const serial::DeviceError error = m_line->Write(
        frame.data(), frame.size(),
        kWriteMsPerByte * static_cast<long long>(frame.size()) + kWriteMsConstant, -1, written);
    if (error)
        throw Failure(kExitPort, what + ": the port failed: " + serial::DescribeError(error));
    if (written != frame.size())
        throw Failure(kExitPort, what + ": the port took " + std::to_string(written) + " of " +
                                     std::to_string(frame.size()) + " characters");
}

std::string SwitchSession::Receive(const std::string& what) {
    pollfd readable{m_line->Handle(), POLLIN, 0};
    int ready = 0;
    serial::DeviceError error =
        serial::PollUntil({&readable, 1}, m_session.Deadline().value_or(Clock::now()), ready);
    std::string bytes;
    if (!error && ready > 0) {
        bytes.resize(kReadChunk);
        std::size_t count = 0;
        error = m_line->Read(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), count);
        bytes.resize(count);
    }
    if (error)
        throw Failure(kExitPort, what + ": the port failed: " + serial::DescribeError(error));
    return bytes;
}

bool SwitchSession::Ends(const std::string& what, const session::Event& event,
                         session::Ticket ticket, bool acknowledged) {
    if (event.kind == EventKind::kNoise) {
        Trace("<- noise " + serial::LogText(event.text, kNoiseShown));
        return false;
    }
    if (event.ticket != ticket) {
        Trace("<- " + event.text + " ignored");
        return false;
    }
    switch (event.kind) {
        case EventKind::kRefused:
            // A line share of korvexd refuses in the switch's own words for a locked output
            // and for a client with too many commands waiting.
            throw Failure(kExitSwitch, what + ": the switch refused it (" + event.text +
                                           "): the output may be locked or the line busy");
        case EventKind::kTimedOut:
            throw Failure(kExitSwitch, what + ": no " +
                                           (acknowledged ? "acknowledgement" : "answer") +
                                           " within " + std::to_string(m_timeoutMs) + " ms");
        case EventKind::kOffline:
            throw Failure(kExitPort, what + ": the port was closed");
        default:
            Trace("<- " + event.text);
            return true;
    }
}

void SwitchSession::Trace(const std::string& line) const {
    if (m_verbose)
        std::fprintf(stderr, "korvexctl: %s\n", line.c_str());
}

}  // namespace cli
