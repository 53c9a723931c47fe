// Opens that must fail, and fail in bounded time, without a device server worth the name: a
// closed port, a listener that never completes the handshake, in-process servers that refuse
// the COM port option or set another line, and port names that must never reach the network;
// and an open line whose server stops reading, which must not make the device wait.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial/Device.h"
#include "serial/Line.h"
#include "serial/SerialPort.h"
#include "serial/Telnet.h"
#include "serial/UniqueFd.h"
#include "support/Ser2net.h"
#include "tests/serial/TestSupport.h"
#include "ui/WindowPortOwner.h"

namespace {

namespace tn = serial::telnet;

// A listening socket on 127.0.0.1; backlog 0 lets the kernel hold one connection at most.
class Listener {
public:
    explicit Listener(int backlog = 4) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(m_fd, backlog) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(m_fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int Fd() const { return m_fd; }
    std::uint16_t Port() const { return m_port; }
    // Whether a client is waiting to be accepted.
    bool HasClient() const {
        pollfd ready{m_fd, POLLIN, 0};
        return poll(&ready, 1, 0) > 0;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// A one-client RFC 2217 server on its own thread, playing `script` with the accepted socket.
class FakeServer {
public:
    using Script = std::function<void(int client)>;

    explicit FakeServer(Script script)
        : m_thread([this, script = std::move(script)] {
              const int client = accept4(m_listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
              if (client < 0)
                  return;
              script(client);
              close(client);
          }) {}
    ~FakeServer() {
        shutdown(m_listener.Fd(), SHUT_RDWR);
        m_thread.join();
    }

    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(m_listener.Port()); }

private:
    Listener m_listener;
    std::thread m_thread;
};

void SendBytes(int client, const std::string& bytes) {
    static_cast<void>(send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

// Reads the client's commands until it closes or serving() no longer holds, answering each COM
// port request as answer(code, value) says: the server's code is the client's plus 100 (RFC 2217
// section 3).
void ServeComPort(
    int client, const std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)>& answer,
    const std::function<bool()>& serving = [] { return true; }) {
    SendBytes(client, tn::Negotiation(tn::kDo, tn::kComPort));
    tn::Decoder decoder;
    std::uint8_t buffer[1024];
    while (serving()) {
        pollfd ready{client, POLLIN, 0};
        if (poll(&ready, 1, 10) <= 0)
            continue;
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        std::vector<tn::Command> commands;
        decoder.Feed(buffer, static_cast<std::size_t>(n), buffer, commands);
        for (const tn::Command& command : commands) {
            if (command.verb != tn::kSb || command.option != tn::kComPort)
                continue;
            std::vector<std::uint8_t> reply = answer(command.payload);
            reply[0] = static_cast<std::uint8_t>(command.payload[0] + 100);
            SendBytes(client, tn::Subnegotiation(tn::kComPort, reply));
        }
    }
}

// Whether the peer of a TCP socket has said it takes nothing more.
bool PeerWindowClosed(int socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    return getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_snd_wnd == 0;
}

class ServerCornerCasesTest : public testing::Test {
protected:
    void TearDown() override { unsetenv("KORVEX_COM1"); }

    serial::OpenResult Open(CSerialPort& port, const std::string& name) {
        setenv("KORVEX_COM1", name.c_str(), 1);
        return port.InitialisePort(&portOwner, 1, 115200, 'N', 8, 1, EV_RXCHAR | EV_CTS, 512);
    }

    RecordingOwner owner;
    WindowPortOwner portOwner{&owner};
    MessageBoxRecorder boxes;
};

TEST_F(ServerCornerCasesTest, NothingListeningFailsTheOpen) {
    const std::uint16_t closed = FreeLoopbackPort();
    for (const char* scheme : {"tcp://", "rfc2217://"}) {
        const std::string url = scheme + std::string("127.0.0.1:") + std::to_string(closed);
        SCOPED_TRACE(url);
        CSerialPort port;
        const serial::OpenResult opened = Open(port, url);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.Reason(), url +
                                       ": Connection refused (connect: ECONNREFUSED); is the "
                                       "device server running, and is it the right port?");
    }
}

TEST_F(ServerCornerCasesTest, AListenerThatNeverCompletesTheHandshakeFailsTheOpenInBoundedTime) {
    Listener full(0);
    // Fill the accept queue: from then on the kernel drops the handshakes to this port.
    std::vector<int> waiting;
    while (waiting.size() < 4) {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(full.Port());
        static_cast<void>(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
        waiting.push_back(client);
    }
    const std::string url = "tcp://127.0.0.1:" + std::to_string(full.Port());
    CSerialPort port;
    serial::OpenResult opened;
    {
        Watchdog watchdog("an open against a full accept queue", std::chrono::seconds(10));
        opened = Open(port, url);
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.Reason(), url +
                                   ": Connection timed out (connect: ETIMEDOUT); the device "
                                   "server did not answer");
    for (const int client : waiting)
        close(client);
}

TEST_F(ServerCornerCasesTest, AServerThatRefusesTheComPortOptionFailsTheOpen) {
    FakeServer server([](int client) {
        SendBytes(client, tn::Negotiation(tn::kDont, tn::kComPort));
        char buffer[256];
        while (recv(client, buffer, sizeof buffer, 0) > 0) {
        }
    });
    CSerialPort port;
    const serial::OpenResult opened = Open(port, server.Url());
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.Reason(),
              server.Url() + ": Refused by the server (negotiation: DONT COM-PORT-OPTION)");
}

// ser2net with its port taken: it agrees to the option, says why it refuses and closes without
// reading the client's offer, so that the client's next send meets a reset.
TEST_F(ServerCornerCasesTest, AServerThatClosesAfterSayingWhyIsARefusalWithItsText) {
    FakeServer server([](int client) {
        pollfd offer{client, POLLIN, 0};
        poll(&offer, 1, 5000);
        SendBytes(client, tn::Negotiation(tn::kDo, tn::kComPort) + "Port already in use\r\n");
    });
    CSerialPort port;
    const serial::OpenResult opened = Open(port, server.Url());
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.Reason(),
              server.Url() + ": Closed by the server (PURGE-DATA: \"Port already in use\")");
}

TEST_F(ServerCornerCasesTest, ALineSetDifferentlyThanAskedIsAConfigurationFailure) {
    const struct {
        const char* name;
        std::uint8_t code;  // the request whose answer differs
        std::vector<std::uint8_t> applied;
        const char* reason;
    } cases[] = {
        {"another baud rate",
         1,
         {0, 0, 0x25, 0x80},
         "Refused by the server (SET-BAUDRATE: asked 115200, set 9600)"},
        {"seven data bits", 2, {7}, "Refused by the server (SET-DATASIZE: asked 8, set 7)"},
        {"even parity", 3, {3}, "Refused by the server (SET-PARITY: asked 1, set 3)"},
        {"hardware flow control", 5, {3}, "Refused by the server (SET-CONTROL: asked 1, set 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server([&c](int client) {
            ServeComPort(client, [&c](std::vector<std::uint8_t> request) {
                if (request[0] != c.code)
                    return request;
                request.resize(1);
                request.insert(request.end(), c.applied.begin(), c.applied.end());
                return request;
            });
        });
        const std::size_t before = boxes.Count();
        CSerialPort port;
        // The port stays open, as with a setting a terminal refuses.
        EXPECT_TRUE(Open(port, server.Url()));
        ASSERT_EQ(boxes.Count(), before + 1);
        EXPECT_EQ(boxes.Boxes().back().text,
                  std::string("WARNING:  SetCommState() Failed with the following error: \n") +
                      c.reason + "\nPort: 1\n");
    }
}

TEST_F(ServerCornerCasesTest, MalformedPortNamesNeverReachTheNetwork) {
    Listener listener;
    const std::string port = std::to_string(listener.Port());
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"telnet://127.0.0.1:" + port, "unknown scheme \"telnet\" (use tcp:// or rfc2217://)"},
        {"tcp:127.0.0.1:" + port, "write tcp://HOST:PORT"},
        {"tcp://127.0.0.1:" + port + "0000",
         "the port \"" + port + "0000\" is not a number from 1 to 65535"},
        {"tcp://127.0.0.1:" + port + "/", "only HOST:PORT may follow \"tcp://\""},
        {"rfc2217://127.0.0.1:" + port + "x",
         "the port \"" + port + "x\" is not a number from 1 to 65535"},
        {"rfc2217://127.0.0.1", "no \":PORT\" after the host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSerialPort serialPort;
        const serial::OpenResult opened = Open(serialPort, c.name);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.Reason(), c.name + ": Malformed port name (port name: " + c.reason + ")");
    }
    EXPECT_FALSE(listener.HasClient());
    EXPECT_EQ(boxes.Count(), 0u);
}

// korvexd reads the line inside its one event loop: an answer to the server's negotiation that
// finds no room must wait in the device, not hold the loop up, and go out before any data.
TEST_F(ServerCornerCasesTest, AnAnswerTheServerHasNoRoomForWaitsInTheDeviceForTheLoop) {
    constexpr std::uint8_t kEcho = 1;           // RFC 857
    constexpr std::uint8_t kTerminalType = 24;  // RFC 1091
    Listener listener;
    std::unique_ptr<serial::Device> device;
    serial::OpenResult opened;
    std::atomic<bool> done{false};
    std::thread open([&] {
        serial::DeviceError refused;
        opened = serial::OpenLine("rfc2217://127.0.0.1:" + std::to_string(listener.Port()),
                                  serial::kSwitchLine, device, refused);
        done = true;
    });
    const serial::UniqueFd accepted(accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    const int server = accepted.Get();
    ServeComPort(
        server, [](std::vector<std::uint8_t> request) { return request; }, [&] { return !done; });
    open.join();
    ASSERT_TRUE(opened) << opened.Reason();
    device->DeferOwnOutput();

    // The server reads nothing from now on: the client's writes fill both socket buffers. Room
    // comes back as long as the server acknowledges what it receives; once it has closed its
    // window, a last round fills what is left of the client's.
    const int small = 4096;
    setsockopt(server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(device->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string filler(small, 'x');
    std::size_t filled = 0;
    const auto fill = [&] {
        for (std::size_t written = 1; written > 0; filled += written)
            EXPECT_FALSE(device->Write(filler.data(), filler.size(), 0, -1, written));
    };
    ASSERT_TRUE(PollUntil(
        [&] {
            fill();
            return PeerWindowClosed(device->Handle());
        },
        kWait, Serve::Nothing));
    fill();

    SendBytes(server, tn::Negotiation(tn::kDo, kTerminalType) + tn::Negotiation(tn::kWill, kEcho));
    pollfd readable{device->Handle(), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, static_cast<int>(kWait.count())), 1);
    std::uint8_t buffer[256];
    std::size_t count = 1;
    // Without room for the answers a blocking read would give up after its bound with an error.
    EXPECT_FALSE(device->Read(buffer, sizeof buffer, count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(device->HasOwnOutput());
    std::size_t written = 1;
    EXPECT_FALSE(device->Write("SR 04 L", 7, 0, -1, written));
    EXPECT_EQ(written, 0u);

    // The server reads again; the loop writes, with no data while the answers wait, then the
    // command, as the descriptor takes them.
    std::string command = "SR 04 L";
    std::string data;
    std::vector<tn::Command> negotiations;
    tn::Decoder decoder;
    const bool drained = PollUntil(
        [&] {
            std::uint8_t chunk[65536];
            for (ssize_t n; (n = recv(server, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) {
                std::vector<tn::Command> commands;
                const std::size_t got =
                    decoder.Feed(chunk, static_cast<std::size_t>(n), chunk, commands);
                data.append(reinterpret_cast<const char*>(chunk), got);
                for (tn::Command& c : commands) {
                    // The purge that ended the open may come in only now.
                    if (c.verb != tn::kSb)
                        negotiations.push_back(std::move(c));
                }
            }
            std::size_t taken = 0;
            if (device->HasOwnOutput()) {
                EXPECT_FALSE(device->Write(nullptr, 0, 0, -1, taken));
            } else if (!command.empty()) {
                EXPECT_FALSE(device->Write(command.data(), command.size(), 0, -1, taken));
                command.erase(0, taken);
            }
            return data.size() >= filled + 7;
        },
        kWait, Serve::Nothing);
    ASSERT_TRUE(drained);
    EXPECT_EQ(std::count(data.begin(), data.end(), 'x'), static_cast<std::ptrdiff_t>(filled));
    EXPECT_EQ(data.substr(filled), "SR 04 L");
    const std::vector<tn::Command> answers = {{tn::kWont, kTerminalType, {}},
                                              {tn::kDont, kEcho, {}}};
    EXPECT_EQ(negotiations, answers);
}

}  // namespace
