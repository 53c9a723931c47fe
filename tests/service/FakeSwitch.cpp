/*
 * Runs a real session with no line behind it. Answers, timeouts and changes of the line go into
 * the session, and Tell passes the events that come out to the observer. Pump follows, so the
 * observer hears how a command ended before the next frame is recorded as sent, and the timer is
 * set again from the session's deadline.
 */
#include "tests/service/FakeSwitch.h"

FakeSwitch::FakeSwitch(service::LoopClock& clock, std::chrono::milliseconds timeout)
    : m_clock(clock), m_session({timeout, true}), m_deadline(clock.NewTimer()) {}

void FakeSwitch::Up() {
    Tell(m_session.Connected());
    if (m_observer != nullptr)
        m_observer->OnLineChanged(true, {});
    Pump();
}

void FakeSwitch::Down(const std::string& why) {
    m_inFlight.clear();
    Tell(m_session.Disconnected());
    if (m_observer != nullptr)
        m_observer->OnLineChanged(false, why);
    Pump();
}

void FakeSwitch::Answer(const std::string& bytes) {
    Tell(m_session.Feed(bytes));
    Pump();
}

void FakeSwitch::TimeOut() {
    // The session is handed its own deadline as the present time, so the command ends without the
    // clock moving.
    if (const std::optional<session::Clock::time_point> deadline = m_session.Deadline())
        Tell(m_session.Expire(*deadline));
    Pump();
}

std::optional<session::Ticket> FakeSwitch::Submit(session::Request request,
                                                  session::Clock::time_point answerBy) {
    // Copied first, since the request is moved into the session.
    const std::string frame = request.frame;
    const std::optional<session::Ticket> ticket = m_session.Submit(std::move(request), answerBy);
    if (ticket)
        m_submitted.push_back(frame);
    if (ticket)
        Pump();
    return ticket;
}

void FakeSwitch::Pump() {
    if (!m_session.Awaiting())
        m_inFlight.clear();
    if (const std::optional<std::string> frame = m_session.NextToSend(m_clock.Now())) {
        m_sent.push_back(*frame);
        m_inFlight = *frame;
    }
    const std::optional<session::Clock::time_point> due = m_session.Deadline();
    if (!due) {
        m_deadline->Cancel();
        return;
    }
    m_deadline->At(*due, [this] {
        Tell(m_session.Expire(m_clock.Now()));
        Pump();
    });
}

void FakeSwitch::Tell(const std::vector<session::Event>& events) {
    for (const session::Event& event : events) {
        // Cleared before the observer is called, which may ask for the frame in flight from its
        // callback.
        if (!m_session.Awaiting())
            m_inFlight.clear();
        if (m_observer != nullptr)
            m_observer->OnSwitchEvent(event);
    }
}
