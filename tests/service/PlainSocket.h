// A plain TCP connection of a test, read as a client without a protocol would read it.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "serial/UniqueFd.h"

inline void SendAll(const serial::UniqueFd& fd, const std::string& bytes) {
    ASSERT_EQ(send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// The peer has closed the connection (or reset it), as far as has reached this end now.
inline bool ClosedByPeer(const serial::UniqueFd& fd) {
    char byte = 0;
    const ssize_t n = recv(fd.Get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// What the peer sent until `done` holds of it, it closed, or the time is up.
struct Received {
    std::string bytes;
    bool closed = false;
};

template <class Done>
Received ReadUntil(const serial::UniqueFd& fd, Done done,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    Received received;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(received.bytes)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd.Get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = recv(fd.Get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            received.closed = true;
            break;
        }
        received.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}
