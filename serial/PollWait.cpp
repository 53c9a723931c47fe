/*
 * Waits on descriptors with poll, working out the time left anew each round.
 */
#include "serial/PollWait.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace serial {

DeviceError PollUntil(std::span<pollfd> fds, Clock::time_point deadline, int& ready) {
    for (;;) {
        int timeoutMs = -1;
        if (deadline != kNoDeadline) {
            // Rounded up, since 0.4 ms cut to 0 would end the wait early; a negative rest becomes
            // 0, as poll takes it for no limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            timeoutMs = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
        }
        const int polled = ::poll(fds.data(), fds.size(), timeoutMs);
        if (polled >= 0) {
            ready = polled;
            return {};
        }
        if (errno != EINTR)
            return Failed("poll", errno);
    }
}

}  // namespace serial
