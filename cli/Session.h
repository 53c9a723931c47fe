// A conversation with the switch: the port opened for exclusive use, then commands sent one at
// a time, each followed by reading replies with the window's decoder and dispatcher logic until
// the one it waits for arrives or its time is up.
#pragma once

#include <string>

#include "cli/QueuedPortOwner.h"
#include "protocol/ReplyActions.h"
#include "serial/SerialPort.h"

namespace cli {

// The port number that stands for a device named by path or address rather than as COMn: the
// device layer resolves it through KORVEX_COM<n>, which is set for this process only.
inline constexpr unsigned kNamedPortNumber = MaxSerialPortNum;

// COMn (any case) for n = 1..24 gives n; anything else is a device path or address: 0.
unsigned ComPortNumber(const std::string& port);

class Session {
public:
    // Opens the port (a COMn, a path or an address); throws Failure (kExitPort) with the reason.
    Session(const std::string& port, int timeoutMs, bool verbose);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends `frame` and reads replies until one of kind `awaited` (for EdidSettings: of input
    // `index`) has been applied to the protocol state. Everything else in between is decoded
    // and ignored. Throws Failure naming `what` on a refusal (kExitSwitch), when the time is up
    // (kExitSwitch) or when the port fails (kExitPort).
    void Exchange(const std::string& what, const char* frame, ReplyKind awaited, int index = 0);

private:
    // Feeds received characters to the decoder; true once the awaited reply was applied.
    bool Decode(const std::string& what, const std::string& input, ReplyKind awaited, int index);
    void Trace(const std::string& line) const;

    QueuedPortOwner m_owner;
    CSerialPort m_port;
    int m_timeoutMs;
    bool m_bVerbose;
    std::string m_noise;  // characters outside frames since the last frame, for --verbose
};

}  // namespace cli
