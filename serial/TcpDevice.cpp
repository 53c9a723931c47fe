// A serial device server in raw TCP mode (ser2net's "tcp" accepter, adapter boxes on ports such
// as 4001 or 4999): the bytes of the line, unchanged, both ways. The server owns the line
// settings; there is nothing to negotiate.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "serial/Device.h"
#include "serial/DeviceSteps.h"
#include "serial/PollWait.h"
#include "serial/Socket.h"

namespace serial {
namespace {

// A server that refuses a client (the port is in use) accepts it and closes at once, having
// said why; a working one stays silent until the switch speaks.
constexpr std::chrono::milliseconds kEarlyCloseWait{200};

DeviceError AwaitEarlyClose(int socket) {
    pollfd ready{socket, POLLRDHUP, 0};
    int polled = 0;
    if (DeviceError error = PollUntil({&ready, 1}, Clock::now() + kEarlyCloseWait, polled))
        return error;
    if (polled == 0)
        return {};
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while (text.size() < 4096 && (n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return Condition("connect", kClosedByServer, net::ServerText(text));
}

class TcpDevice final : public Device {
public:
    explicit TcpDevice(UniqueFd socket) : m_socket(std::move(socket)) {}

    DeviceHandle Handle() const override { return m_socket.Get(); }
    // The line's settings are the server's: the state is the port's own, applied nowhere.
    DeviceError ReadLineState(LineState& state) override {
        state = LineState{};
        return {};
    }
    DeviceError WriteLineState(const LineState&) override { return {}; }
    DeviceError RaiseRts() override { return {}; }
    void Purge() override { net::DropReceived(m_socket.Get()); }
    DeviceError Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) override {
        return net::Receive(m_socket.Get(), buffer, capacity, count);
    }
    DeviceError Write(const char* data, std::size_t length, long long timeoutMs, int abortHandle,
                      std::size_t& written) override {
        return net::Send(m_socket.Get(), data, length, timeoutMs, abortHandle, written);
    }

private:
    UniqueFd m_socket;
};

}  // namespace

DeviceError OpenTcp(const std::string& host, std::uint16_t port, std::unique_ptr<Device>& device) {
    UniqueFd socket;
    if (DeviceError error = net::Connect(host, port, socket))
        return error;
    if (DeviceError error = AwaitEarlyClose(socket.Get()))
        return error;
    device = std::make_unique<TcpDevice>(std::move(socket));
    return {};
}

}  // namespace serial
