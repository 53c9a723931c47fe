// Waiting for a condition in a test: polled, bounded in time, with no assumption about how fast
// the machine is.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Waits (sleeping, pumping nothing) until done() or the time-out; returns done().
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
