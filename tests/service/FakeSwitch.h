// The switch as the hub sees it, in the test's hands: a real session over no line. What the hub
// submits is "sent" at once; the test answers with the switch's bytes, lets time pass, and takes
// the line down and up. Time is the test's clock: what is due when it is moved on ends then, as
// the service's line does. Everything runs on the caller's thread (or the loop's, in-process).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "service/base/LoopClock.h"
#include "service/hub/SwitchLink.h"
#include "session/Session.h"

class FakeSwitch : public service::SwitchLink {
public:
    explicit FakeSwitch(service::LoopClock& clock,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    // The line comes up: what the session sends first (the routes read) is sent.
    void Up();
    void Down(const std::string& why = "unplugged");
    // The switch's bytes; what the session sends next is sent.
    void Answer(const std::string& bytes);
    // Lets the command in flight time out, as if the switch's time, not the clock, had passed.
    void TimeOut();

    // Every frame sent so far, in order.
    const std::vector<std::string>& Sent() const { return m_sent; }
    // Every frame submitted so far, sent or waiting, in the order submitted.
    const std::vector<std::string>& Submitted() const { return m_submitted; }
    // The frame in flight, or "".
    const std::string& InFlight() const { return m_inFlight; }

    // SwitchLink
    void SetObserver(Observer* observer) override { m_observer = observer; }
    std::optional<session::Ticket> Submit(session::Request request,
                                          session::Clock::time_point answerBy) override;
    bool Withdraw(session::Ticket ticket) override { return m_session.Drop(ticket); }
    const session::SwitchState& State() const override { return m_session.State(); }
    bool Busy() const override { return m_session.Busy(); }

private:
    void Pump();
    void Tell(const std::vector<session::Event>& events);

    service::LoopClock& m_clock;
    session::Session m_session;
    std::unique_ptr<service::Timer> m_deadline;
    Observer* m_observer = nullptr;
    std::vector<std::string> m_sent;
    std::vector<std::string> m_submitted;
    std::string m_inFlight;
};
