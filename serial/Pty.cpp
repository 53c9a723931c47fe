/*
 * Opens a pseudo-terminal master and finds its slave's path; pty is filled in last, so a failed
 * step leaves it as it was.
 */
#include "serial/Pty.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace serial {

DeviceError OpenPty(MasterMode mode, Pty& pty) {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.Valid())
        return Failed("posix_openpt", errno);
    if (::grantpt(master.Get()) != 0)
        return Failed("grantpt", errno);
    if (::unlockpt(master.Get()) != 0)
        return Failed("unlockpt", errno);
    char name[PATH_MAX] = {};
    // ptsname_r returns its error number, so that is reported and not errno.
    if (const int code = ::ptsname_r(master.Get(), name, sizeof name); code != 0)
        return Failed("ptsname_r", code);
    if (mode == MasterMode::kNonBlocking) {
        const int flags = ::fcntl(master.Get(), F_GETFL);
        // F_SETFL replaces the status flags, so the present ones are read first and kept.
        if (flags < 0 || ::fcntl(master.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
            return Failed("fcntl(O_NONBLOCK)", errno);
    }
    pty.master = std::move(master);
    pty.slavePath = name;
    return {};
}

}  // namespace serial
