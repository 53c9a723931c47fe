/*
 * Makes and uses TCP connections on non-blocking sockets, with a time limit wherever it has to
 * wait. Connect resolves the name and runs ConnectOne on one address after another under a single
 * deadline; ConnectOne tunes the socket before connecting and hands it over only once the
 * connection stands. The functions after that take the bare descriptor, own nothing and keep no
 * state between calls. A DeviceError tests false on success, which is what the chains of checks
 * rely on.
 */
#include "serial/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "serial/DeviceSteps.h"
#include "serial/PollWait.h"

namespace serial::net {
namespace {

// Keep-alive: the first probe after 10 s of silence, then every 5 s, given up after 4 missed:
// a peer that has gone without a word is noticed within 30 s. Unacknowledged data is given up
// after the same time.
constexpr int kKeepIdleS = 10;
constexpr int kKeepIntervalS = 5;
constexpr int kKeepCount = 4;
// Equals kKeepIdleS + kKeepCount * kKeepIntervalS = 10 + 4 * 5 s, in milliseconds, so a change to
// one calls for a change to the other.
constexpr unsigned kUserTimeoutMs = 30000;

// The step that WriteLoop repeats. With MSG_NOSIGNAL a send to a closed peer fails with EPIPE; the
// signal would by default end the process.
ssize_t SendStep(int socket, const void* data, std::size_t length) {
    return ::send(socket, data, length, MSG_NOSIGNAL);
}

DeviceError SetOption(int socket, int level, int name, int value, const char* call) {
    if (::setsockopt(socket, level, name, &value, sizeof value) != 0)
        return Failed(call, errno);
    return {};
}

// Stops at the first option refused and returns its error, which names the option; ConnectOne then
// gives the address up.
DeviceError Tune(int socket) {
    DeviceError error = SetOption(socket, IPPROTO_TCP, TCP_NODELAY, 1, "setsockopt(TCP_NODELAY)");
    if (!error)
        error = SetOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1, "setsockopt(SO_KEEPALIVE)");
    if (!error)
        error =
            SetOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS, "setsockopt(TCP_KEEPIDLE)");
    if (!error)
        error = SetOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS,
                          "setsockopt(TCP_KEEPINTVL)");
    if (!error)
        error = SetOption(socket, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount, "setsockopt(TCP_KEEPCNT)");
    if (!error)
        error = SetOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs),
                          "setsockopt(TCP_USER_TIMEOUT)");
    return error;
}

// One address: a non-blocking connect, waited for until the deadline.
DeviceError ConnectOne(const addrinfo& address, Clock::time_point deadline, UniqueFd& socket) {
    UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                         address.ai_protocol));
    if (!fd.Valid())
        return Failed("socket", errno);
    // Like a terminal, a socket on 0, 1 or 2 would take what the program prints.
    if (fd.Get() <= 2) {
        // F_DUPFD_CLOEXEC picks the lowest free descriptor from 3 up, and the duplicate stays
        // non-blocking because it shares the socket's status flags. The move assignment below
        // swaps, so the low descriptor ends up in moved and is closed at the end of this block.
        UniqueFd moved(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 3));
        if (!moved.Valid())
            return Failed("fcntl(F_DUPFD_CLOEXEC)", errno);
        fd = std::move(moved);
    }
    if (DeviceError error = Tune(fd.Get()))
        return error;
    // EINPROGRESS is the normal result of a non-blocking connect. One that succeeds at once takes
    // the same path, as the socket is then already writable.
    if (::connect(fd.Get(), address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS)
        return Failed("connect", errno);
    pollfd writable{fd.Get(), POLLOUT, 0};
    int polled = 0;
    if (DeviceError error = PollUntil({&writable, 1}, deadline, polled))
        return error;
    if (polled == 0)
        return Failed("connect", ETIMEDOUT);
    // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for a connection, or a
    // code such as ECONNREFUSED.
    int code = 0;
    socklen_t size = sizeof code;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &code, &size) != 0)
        return Failed("getsockopt(SO_ERROR)", errno);
    if (code != 0)
        return Failed("connect", code);
    // Also a swap: a descriptor the caller's socket held before is closed when fd goes out of
    // scope.
    socket = std::move(fd);
    return {};
}

}  // namespace

DeviceError Connect(const std::string& host, std::uint16_t port, UniqueFd& socket) {
    const Clock::time_point deadline = Clock::now() + kOpenBound;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        // EAI_SYSTEM leaves its cause in errno; the other codes are getaddrinfo's own and only
        // gai_strerror can name them.
        if (resolved == EAI_SYSTEM)
            return Failed("getaddrinfo", errno);
        return Condition("getaddrinfo", "Host not found", host + ": " + ::gai_strerror(resolved));
    }
    DeviceError error = Failed("connect", EADDRNOTAVAIL);
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        error = ConnectOne(*address, deadline, socket);
        // The deadline covers the whole list, not each address, and the error returned is that of
        // the last address tried.
        if (!error || Clock::now() >= deadline)
            break;
    }
    ::freeaddrinfo(found);
    return error;
}

DeviceError Receive(int socket, std::uint8_t* buffer, std::size_t capacity, std::size_t& count) {
    count = 0;
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, capacity, MSG_DONTWAIT);
        if (n > 0) {
            count = static_cast<std::size_t>(n);
            return {};
        }
        // recv returns 0 only after the queued bytes have been read, so nothing sent before the
        // close is lost.
        if (n == 0)
            return Condition("recv", kDisconnected, "connection closed by the server");
        const int code = errno;
        if (code == EINTR)
            continue;
        if (code == EAGAIN)
            return {};
        return Failed("recv", code);
    }
}

DeviceError Send(int socket, const char* data, std::size_t length, long long timeoutMs,
                 int abortHandle, std::size_t& written) {
    return WriteLoop(socket, SendStep, "send", data, length, timeoutMs, abortHandle, written);
}

DeviceError SendAll(int socket, const std::string& bytes) {
    std::size_t written = 0;
    DeviceError error = Send(socket, bytes.data(), bytes.size(), kOpenBound.count(), -1, written);
    // A write that ran out of time can come back short without an error; for a control message
    // that counts as a failure.
    if (!error && written != bytes.size())
        return Failed("send", ETIMEDOUT);
    return error;
}

void DropReceived(int socket) {
    std::uint8_t scratch[4096];
    while (::recv(socket, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
}

// Bytes outside printable ASCII become spaces, runs of spaces shrink to one, and those at either
// end go: "\r\nPort  in use\r\n" gives "Port in use" in quotes. The cut at 160 comes last, so it
// counts cleaned characters.
std::string ServerText(std::string_view received) {
    constexpr std::size_t kMaxText = 160;
    std::string text;
    for (const char ch : received) {
        const auto byte = static_cast<unsigned char>(ch);
        const char shown = byte >= 0x20 && byte < 0x7F ? ch : ' ';
        if (shown != ' ' || (!text.empty() && text.back() != ' '))
            text.push_back(shown);
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (text.size() > kMaxText)
        text = text.substr(0, kMaxText) + "...";
    return text.empty() ? "no text" : "\"" + text + "\"";
}

DeviceError WaitReadable(int socket, std::chrono::milliseconds wait, bool& readable) {
    pollfd ready{socket, POLLIN, 0};
    int polled = 0;
    DeviceError error = PollUntil({&ready, 1}, Clock::now() + wait, polled);
    // A close or a socket error also makes poll report the descriptor, so the caller's next read
    // is what tells data from an end.
    readable = polled > 0;
    return error;
}

}  // namespace serial::net
