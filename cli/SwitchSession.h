// korvexctl's line to the switch: the port opened by name for exclusive use, and one session on
// it that sends each command and waits for the reply that ends it. One thread: the line is
// polled right here, so nothing is handed between threads.
#pragma once

#include <memory>
#include <string>

#include "serial/Device.h"
#include "session/Session.h"

namespace cli {

class SwitchSession {
public:
    // Opens the port (a COMn, a path or an address). Throws Failure: kExitUsage for a malformed
    // name (nothing is opened), kExitPort with the reason when the open fails.
    SwitchSession(const std::string& port, int timeoutMs, bool verbose);

    // Sends `request` and reads replies until the one that ends it; everything else in between
    // is decoded into the state and passed over. Throws Failure naming `what` on a refusal or
    // when the time is up (kExitSwitch), and when the port fails (kExitPort).
    void Exchange(const std::string& what, session::Request request);

    const session::SwitchState& State() const { return m_session.State(); }

private:
    void Open(const std::string& port);
    void Send(const std::string& what, const std::string& frame);
    // Reads what the line has, within the deadline of the command in flight.
    std::string Receive(const std::string& what);
    // True when the event ends `ticket`; throws for an end that is a failure.
    bool Ends(const std::string& what, const session::Event& event, session::Ticket ticket,
              bool acknowledged);
    void Trace(const std::string& line) const;

    std::unique_ptr<serial::Device> m_line;
    session::Session m_session;
    int m_timeoutMs;
    bool m_verbose;
};

}  // namespace cli
