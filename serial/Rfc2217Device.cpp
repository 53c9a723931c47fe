// A serial device server speaking RFC 2217 (ser2net's "telnet(rfc2217)" accepter): Telnet with
// the COM-PORT-OPTION, through which the port sets the server's line as it sets a terminal's.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "serial/Device.h"
#include "serial/DeviceSteps.h"
#include "serial/PollWait.h"
#include "serial/Socket.h"
#include "serial/Telnet.h"

namespace serial {
namespace {

namespace tn = telnet;

// RFC 2217 section 3: the client's command codes; the server answers each with code + 100.
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerAnswer = 100;

// SET-PARITY values: NONE 1, ODD 2, EVEN 3, MARK 4, SPACE 5. SET-CONTROL: 1 no flow control,
// 2 XON/XOFF, 3 hardware (outbound or both). PURGE-DATA 3: both directions.
constexpr std::uint8_t kPurgeBoth = 3;

struct Setting {
    std::uint8_t code;
    const char* name;  // names the step in errors
    std::uint32_t value;
};

std::vector<std::uint8_t> Payload(std::uint8_t code, std::uint32_t value, bool fourBytes) {
    std::vector<std::uint8_t> payload{code};
    if (fourBytes) {
        for (int shift = 24; shift >= 0; shift -= 8)
            payload.push_back(static_cast<std::uint8_t>(value >> shift));
    } else {
        payload.push_back(static_cast<std::uint8_t>(value));
    }
    return payload;
}

std::array<Setting, 5> SettingsOf(const LineState& state) {
    std::uint32_t dataBits = 8;
    switch (state.c_cflag & CSIZE) {
        case CS5:
            dataBits = 5;
            break;
        case CS6:
            dataBits = 6;
            break;
        case CS7:
            dataBits = 7;
            break;
        default:
            break;
    }
    std::uint32_t parity = 1;
    if (state.c_cflag & PARENB) {
        const bool odd = (state.c_cflag & PARODD) != 0;
        if (state.c_cflag & CMSPAR)
            parity = odd ? 4 : 5;
        else
            parity = odd ? 2 : 3;
    }
    std::uint32_t control = 1;
    if (state.c_cflag & CRTSCTS)
        control = 3;
    else if (state.c_iflag & IXON)
        control = 2;
    return {{{kSetBaudRate, "SET-BAUDRATE", BaudRateOf(state)},
             {kSetDataSize, "SET-DATASIZE", dataBits},
             {kSetParity, "SET-PARITY", parity},
             {kSetStopSize, "SET-STOPSIZE", (state.c_cflag & CSTOPB) ? 2u : 1u},
             {kSetControl, "SET-CONTROL", control}}};
}

class Rfc2217Device final : public Device {
public:
    explicit Rfc2217Device(UniqueFd socket) : m_socket(std::move(socket)) {}

    DeviceError Negotiate();

    DeviceHandle Handle() const override { return m_socket.Get(); }
    // The server is asked to set the line, never to report it: the state is built afresh.
    DeviceError ReadLineState(LineState& state) override {
        state = LineState{};
        return {};
    }
    DeviceError WriteLineState(const LineState& state) override;
    // The server's modem lines are left as it keeps them.
    DeviceError RaiseRts() override { return {}; }
    void Purge() override;
    DeviceError Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) override;
    DeviceError Write(const char* data, std::size_t length, long long timeoutMs, int abortHandle,
                      std::size_t& written) override;
    void DeferOwnOutput() override { m_bDeferOwnOutput = true; }
    bool HasOwnOutput() const override { return !m_ownOutput.empty(); }

private:
    // Queues bytes of this side's own (answers, requests) and sends what waits: at once as far
    // as the socket takes it when deferred, else within the open's bound.
    DeviceError SendOwn(const std::string& bytes);
    // Sends what of this side's own bytes waits, until timeoutMs or abortHandle.
    DeviceError FlushOwn(long long timeoutMs, int abortHandle);
    // Reads and decodes what is queued: data to data (up to capacity), commands answered.
    DeviceError Take(std::uint8_t* data, std::size_t capacity, std::size_t& count);
    DeviceError Answer(const std::vector<tn::Command>& commands);
    // Reads until done() holds, the server closes or kOpenBound has passed since start.
    DeviceError AwaitServer(const std::function<bool()>& done, Clock::time_point start,
                            const char* step, const char* awaited);
    // Sends a request of the opening steps; a connection the server has closed is its refusal.
    DeviceError SendWhileOpening(const std::string& bytes, const char* step);

    UniqueFd m_socket;
    tn::Decoder m_decoder;
    // This side's own bytes not sent yet; nothing else goes out before them, so that no command
    // is ever cut by data.
    std::string m_ownOutput;
    bool m_bDeferOwnOutput = false;
    // Options the client has already said WILL/WONT (local) or DO/DONT (remote) to: each is
    // answered once, so that two sides never echo a negotiation back and forth.
    std::array<bool, 256> m_localAnswered{};
    std::array<bool, 256> m_remoteAnswered{};
    bool m_bComPortAccepted = false;
    bool m_bComPortRefused = false;
    // The server's answers (code, value bytes) since the last request that waits for them.
    std::vector<std::vector<std::uint8_t>> m_answers;
    std::string m_received;  // data while negotiating: a refusing server's text
};

DeviceError Rfc2217Device::Answer(const std::vector<tn::Command>& commands) {
    std::string reply;
    for (const tn::Command& command : commands) {
        const std::uint8_t option = command.option;
        switch (command.verb) {
            case tn::kSb:
                if (option == tn::kComPort && !command.payload.empty())
                    m_answers.push_back(command.payload);
                break;
            case tn::kDo:
                if (option == tn::kComPort)
                    m_bComPortAccepted = true;
                if (!m_localAnswered[option]) {
                    reply += tn::Negotiation(tn::kWont, option);
                    m_localAnswered[option] = true;
                }
                break;
            case tn::kDont:
                if (option == tn::kComPort)
                    m_bComPortRefused = true;
                break;
            case tn::kWill:
                if (!m_remoteAnswered[option]) {
                    reply += tn::Negotiation(tn::kDont, option);
                    m_remoteAnswered[option] = true;
                }
                break;
            default:
                break;
        }
    }
    return reply.empty() ? DeviceError{} : SendOwn(reply);
}

DeviceError Rfc2217Device::SendOwn(const std::string& bytes) {
    m_ownOutput += bytes;
    if (m_bDeferOwnOutput)
        return FlushOwn(0, -1);
    if (DeviceError error = FlushOwn(net::kOpenBound.count(), -1))
        return error;
    return m_ownOutput.empty() ? DeviceError{} : Failed("send", ETIMEDOUT);
}

DeviceError Rfc2217Device::FlushOwn(long long timeoutMs, int abortHandle) {
    std::size_t sent = 0;
    DeviceError error = net::Send(m_socket.Get(), m_ownOutput.data(), m_ownOutput.size(), timeoutMs,
                                  abortHandle, sent);
    m_ownOutput.erase(0, sent);
    return error;
}

DeviceError Rfc2217Device::Take(std::uint8_t* data, std::size_t capacity, std::size_t& count) {
    std::size_t received = 0;
    if (DeviceError error = net::Receive(m_socket.Get(), data, capacity, received))
        return error;
    // The server's answer to the purge before a write comes on its own, and a server that
    // leaves Nagle on holds the switch's reply back until that answer is acknowledged: with a
    // delayed acknowledgement, 40 ms a command. Acknowledge at once (Linux clears the flag
    // again, so it is set after every read).
    const int on = 1;
    ::setsockopt(m_socket.Get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    std::vector<tn::Command> commands;
    count = m_decoder.Feed(data, received, data, commands);
    return Answer(commands);
}

DeviceError Rfc2217Device::AwaitServer(const std::function<bool()>& done, Clock::time_point start,
                                       const char* step, const char* awaited) {
    std::uint8_t buffer[4096];
    while (!done()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(start + net::kOpenBound - Clock::now());
        bool readable = false;
        if (DeviceError error = net::WaitReadable(m_socket.Get(), left, readable))
            return error;
        if (!readable)
            return Condition(step, "No answer from the server", awaited);
        std::size_t count = 0;
        DeviceError error = Take(buffer, sizeof buffer, count);
        if (m_received.size() < 4096)
            m_received.append(reinterpret_cast<const char*>(buffer), count);
        // A server that refuses the client says why and closes, often before it has read what
        // this side sent, which turns the close into a reset.
        if (IsDeviceGone(error))
            return Condition(step, kClosedByServer, net::ServerText(m_received));
        if (error)
            return error;
    }
    return {};
}

DeviceError Rfc2217Device::SendWhileOpening(const std::string& bytes, const char* step) {
    DeviceError error = SendOwn(bytes);
    if (!IsDeviceGone(error))
        return error;
    // The server may have said why before it closed: its text still waits in the socket, though
    // the reset already failed this send.
    std::uint8_t buffer[4096];
    std::vector<tn::Command> unanswered;
    std::size_t count = 0;
    while (m_received.size() < 4096 &&
           !net::Receive(m_socket.Get(), buffer, sizeof buffer, count) && count > 0) {
        count = m_decoder.Feed(buffer, count, buffer, unanswered);
        m_received.append(reinterpret_cast<const char*>(buffer), count);
    }
    return Condition(step, kClosedByServer, net::ServerText(m_received));
}

// RFC 2217 section 2: the client offers COM-PORT-OPTION; binary both ways (RFC 856) so that
// every byte value passes, and no go-aheads (RFC 858). The purge that follows needs the
// server's answer: a server that accepted only to refuse the client (the port is in use)
// closes instead, and the open fails with what it said.
DeviceError Rfc2217Device::Negotiate() {
    const Clock::time_point start = Clock::now();
    std::string offer;
    for (const std::uint8_t option : {tn::kComPort, tn::kBinary, tn::kSuppressGoAhead}) {
        offer += tn::Negotiation(tn::kWill, option);
        m_localAnswered[option] = true;
    }
    for (const std::uint8_t option : {tn::kBinary, tn::kSuppressGoAhead}) {
        offer += tn::Negotiation(tn::kDo, option);
        m_remoteAnswered[option] = true;
    }
    if (DeviceError error = SendWhileOpening(offer, "negotiation"))
        return error;
    DeviceError error = AwaitServer([this] { return m_bComPortAccepted || m_bComPortRefused; },
                                    start, "negotiation", "no DO COM-PORT-OPTION");
    if (!error && m_bComPortRefused)
        return Condition("negotiation", "Refused by the server", "DONT COM-PORT-OPTION");
    if (error)
        return error;

    m_answers.clear();
    error = SendWhileOpening(
        tn::Subnegotiation(tn::kComPort, Payload(kPurgeData, kPurgeBoth, false)), "PURGE-DATA");
    if (error)
        return error;
    const auto purged = [this] {
        for (const auto& answer : m_answers) {
            if (answer[0] == kServerAnswer + kPurgeData)
                return true;
        }
        return false;
    };
    return AwaitServer(purged, start, "PURGE-DATA", "no answer to PURGE-DATA");
}

DeviceError Rfc2217Device::WriteLineState(const LineState& state) {
    const std::array<Setting, 5> settings = SettingsOf(state);
    std::string requests;
    for (const Setting& setting : settings)
        requests += tn::Subnegotiation(
            tn::kComPort, Payload(setting.code, setting.value, setting.code == kSetBaudRate));
    m_answers.clear();
    if (DeviceError error = SendWhileOpening(requests, "SET-BAUDRATE"))
        return error;
    const auto answerTo = [this](const Setting& setting) -> const std::vector<std::uint8_t>* {
        for (const auto& answer : m_answers) {
            if (answer[0] == kServerAnswer + setting.code)
                return &answer;
        }
        return nullptr;
    };
    const auto allAnswered = [&] {
        for (const Setting& setting : settings) {
            if (answerTo(setting) == nullptr)
                return false;
        }
        return true;
    };
    if (DeviceError error = AwaitServer(allAnswered, Clock::now(), "SET-BAUDRATE",
                                        "the line settings were not confirmed"))
        return error;
    // The server answers with the value it applied: anything else than what was asked is a line
    // the switch will not understand.
    for (const Setting& setting : settings) {
        const std::vector<std::uint8_t>& answer = *answerTo(setting);
        std::uint32_t applied = 0;
        for (std::size_t i = 1; i < answer.size(); ++i)
            applied = applied << 8 | answer[i];
        const std::size_t expectedSize = setting.code == kSetBaudRate ? 5 : 2;
        if (answer.size() != expectedSize || applied != setting.value)
            return Condition(
                setting.name, "Refused by the server",
                "asked " + std::to_string(setting.value) + ", set " + std::to_string(applied));
    }
    return {};
}

// The server drops what it holds for the line both ways; what has already reached this side
// is dropped here, its commands still answered.
void Rfc2217Device::Purge() {
    static_cast<void>(
        SendOwn(tn::Subnegotiation(tn::kComPort, Payload(kPurgeData, kPurgeBoth, false))));
    std::uint8_t scratch[4096];
    std::size_t count = 0;
    do {
        count = 0;
        if (Take(scratch, sizeof scratch, count))
            return;
    } while (count > 0);
}

DeviceError Rfc2217Device::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) {
    count = 0;
    return Take(buffer, capacity, count);
}

DeviceError Rfc2217Device::Write(const char* data, std::size_t length, long long timeoutMs,
                                 int abortHandle, std::size_t& written) {
    written = 0;
    const Clock::time_point start = Clock::now();
    if (DeviceError error = FlushOwn(timeoutMs, abortHandle); error || !m_ownOutput.empty())
        return error;
    if (length == 0)
        return {};
    const long long left = std::max<long long>(
        0, timeoutMs -
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    const std::string escaped = tn::EscapeData(std::string_view(data, length));
    std::size_t sent = 0;
    DeviceError error =
        net::Send(m_socket.Get(), escaped.data(), escaped.size(), left, abortHandle, sent);
    // Counted in the caller's bytes: a doubled IAC counts once it went out whole.
    for (std::size_t encoded = 0; written < length; ++written) {
        encoded += static_cast<std::uint8_t>(data[written]) == tn::kIac ? 2 : 1;
        if (encoded > sent)
            break;
    }
    return error;
}

}  // namespace

DeviceError OpenRfc2217(const std::string& host, std::uint16_t port,
                        std::unique_ptr<Device>& device) {
    UniqueFd socket;
    if (DeviceError error = net::Connect(host, port, socket))
        return error;
    auto opened = std::make_unique<Rfc2217Device>(std::move(socket));
    if (DeviceError error = opened->Negotiate())
        return error;
    device = std::move(opened);
    return {};
}

}  // namespace serial
