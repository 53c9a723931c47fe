// A new pseudo-terminal: the master side plays a device (the switch emulator, a test, a
// benchmark), and a port opens the slave side by its path like any serial device.
#pragma once

#include <string>

#include "serial/DeviceError.h"
#include "serial/UniqueFd.h"

namespace serial {

struct Pty {
    UniqueFd master;
    std::string slavePath;
};

// Whether reads and writes on the master may wait.
enum class MasterMode { kBlocking, kNonBlocking };

// Opens a pseudo-terminal, its master close-on-exec, and unlocks the slave for opening. Fails
// naming the call.
DeviceError OpenPty(MasterMode mode, Pty& pty);

}  // namespace serial
