// What the hub needs of the line to the switch: submit a command, take a queued one back, and
// hear every event and every coming and going of the line. The service's SwitchConnection is
// one; the tests' fake switch is another.
#pragma once

#include <optional>
#include <string>

#include "session/Event.h"
#include "session/Request.h"
#include "session/Session.h"
#include "session/SwitchState.h"

namespace service {

class SwitchLink {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        // Every event of the session, in order.
        virtual void OnSwitchEvent(const session::Event& event) = 0;
        // The line came up, or went away (`why` says why).
        virtual void OnLineChanged(bool up, const std::string& why) = 0;
    };

    virtual ~SwitchLink() = default;

    virtual void SetObserver(Observer* observer) = 0;
    // Queues a command that must be answered by `answerBy` (never sent after it); nullopt when
    // the line is down or going, and nothing was queued.
    virtual std::optional<session::Ticket> Submit(session::Request request,
                                                  session::Clock::time_point answerBy) = 0;
    // Takes a queued command back unsent; false when it was sent already.
    virtual bool Withdraw(session::Ticket ticket) = 0;
    virtual const session::SwitchState& State() const = 0;
    // A command is in flight or queued.
    virtual bool Busy() const = 0;
};

}  // namespace service
