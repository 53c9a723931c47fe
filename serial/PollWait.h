// The one wait every device step uses: poll until something is ready or a deadline passes,
// resumed after a signal with the time that is left.
#pragma once

#include <poll.h>

#include <chrono>
#include <span>

#include "serial/DeviceError.h"

namespace serial {

using Clock = std::chrono::steady_clock;

// No deadline: wait until something is ready.
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// Polls `fds` until at least one is ready or `deadline` has passed; `ready` is the number of
// ready entries, 0 when the time ran out. A deadline already past still looks once.
DeviceError PollUntil(std::span<pollfd> fds, Clock::time_point deadline, int& ready);

}  // namespace serial
