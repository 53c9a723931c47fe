// The pseudo-terminal the emulator serves: the master side for the emulator, the slave side
// for the program. The emulator keeps a slave descriptor of its own open for as long as it
// runs: without it the master reports a hang-up for as long as no client is attached, which
// poll() would return at once, over and over; it also keeps the line in raw mode between
// clients.
#pragma once

#include <string>
#include <vector>

#include "serial/UniqueFd.h"

namespace switch_sim {

enum class ClientEvent {
    kAttached,      // the first client opened the slave
    kDetached,      // the last client closed it; the line has been made ready for the next
    kTrackingLost,  // open/close notifications were lost; clients are assumed present
};

class PseudoTerminal {
public:
    // Throws std::system_error naming the call that failed.
    PseudoTerminal();

    int MasterFd() const { return m_master.Get(); }
    // Readable when a client opened or closed the slave; then call ReadClientEvents.
    int WatchFd() const { return m_watch.Get(); }
    const std::string& SlavePath() const { return m_slavePath; }

    std::vector<ClientEvent> ReadClientEvents();
    bool ClientAttached() const { return m_clients > 0 || m_trackingLost; }

private:
    void PrepareForNextClient();

    serial::UniqueFd m_master;
    serial::UniqueFd m_keeper;
    serial::UniqueFd m_watch;
    std::string m_slavePath;
    int m_clients = 0;
    bool m_trackingLost = false;
};

}  // namespace switch_sim
