// The TCP steps the network device kinds share: the bounded connect with its socket options,
// reads and writes that never raise SIGPIPE, and dropping what has been received.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "serial/SerialDevice.h"
#include "serial/UniqueFd.h"

namespace serial::net {

// How long a connect, and an RFC 2217 negotiation, may take before the open fails.
inline constexpr std::chrono::milliseconds kOpenBound{3000};

// Connects to host:port within kOpenBound, trying each address the name has in turn; the
// socket is non-blocking, sends at once (TCP_NODELAY) and probes an idle peer so that a dead
// one is noticed within about 30 s.
DeviceError Connect(const std::string& host, std::uint16_t port, UniqueFd& socket);

// Reads what is queued, up to capacity; count 0 without an error means nothing was queued. The
// peer's close is a vanished device.
DeviceError Receive(int socket, std::uint8_t* buffer, std::size_t capacity, std::size_t& count);
// As WriteWithTimeout, on a socket.
DeviceError Send(int socket, const char* data, std::size_t length, long long timeoutMs,
                 int abortHandle, std::size_t& written);
// Writes a short control message (a negotiation) whole, within kOpenBound.
DeviceError SendAll(int socket, const std::string& bytes);
// Drops what has been received so far; a close stays pending for the next read to see.
void DropReceived(int socket);
// A server that accepted and closed at once said why (ser2net: "Port already in use"): its
// text, on one line and shortened, for the open's error.
std::string ServerText(std::string_view received);
// Waits up to `wait` for the socket to be readable (or closed); false when the time ran out.
DeviceError WaitReadable(int socket, std::chrono::milliseconds wait, bool& readable);

}  // namespace serial::net
