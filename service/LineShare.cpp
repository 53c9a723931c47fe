#include "service/LineShare.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <memory>

#include "protocol/CommandParser.h"
#include "service/Log.h"

namespace service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds kAcceptRetry{100};
constexpr std::chrono::seconds kRefusalLogPause{10};
constexpr std::size_t kReadChunk = 1024;

// "S0o0iL": the switch's own report of an output's route.
std::string RouteReport(int output, std::int32_t input) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("S0") + kDigits[output & 0xF] + kDigits[(input >> 4) & 0xF] +
           kDigits[input & 0xF] + "L";
}

}  // namespace

class LineClient : public std::enable_shared_from_this<LineClient> {
public:
    LineClient(LineShare& share, tcp::socket socket)
        : m_share(&share), m_socket(std::move(socket)) {
        m_share->m_clients.insert(this);
    }
    ~LineClient() { Detach(); }

    // The share goes before the last handler that holds this client: nothing of the share is
    // touched after this.
    void Detach() {
        if (m_share == nullptr)
            return;
        m_share->m_clients.erase(this);
        std::erase_if(m_share->m_owners,
                      [this](const auto& owner) { return owner.second == this; });
        m_share = nullptr;
    }

    void Start() { Read(); }
    void Close() {
        boost::system::error_code ignored;
        m_socket.close(ignored);
    }

    void Send(const std::string& text) {
        if (!m_socket.is_open())
            return;
        m_unsent += text.size();
        if (m_unsent > kMaxUnsentLineBytes) {
            Log(Priority::kInfo, "a line share client stopped reading and was dropped");
            Close();
            return;
        }
        m_queue.push_back(text);
        if (m_queue.size() == 1)
            WriteQueued();
    }

private:
    void Read() {
        m_socket.async_read_some(
            asio::buffer(m_buffer),
            [self = shared_from_this()](boost::system::error_code error, std::size_t count) {
                if (error)
                    return self->Close();
                self->Take(count);
                self->Read();
            });
    }

    void Take(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::optional<ReceivedFrame> frame = m_parser.Feed(m_buffer[i]);
            if (!frame)
                continue;
            std::optional<session::Request> request = session::Request::FromCommand(*frame);
            if (!request) {
                // The switch would ignore it too; it is not sent.
                Log(Priority::kDebug, "line share: not a command of the switch: \"" +
                                          frame->text.substr(0, 80) + "\"");
                continue;
            }
            std::weak_ptr<LineClient> weak = weak_from_this();
            if (m_share == nullptr)
                return;
            const session::Ticket ticket = m_share->m_connection.Submit(
                std::move(*request), [weak](const session::Event& event) {
                    const std::shared_ptr<LineClient> client = weak.lock();
                    if (client && !event.text.empty())
                        client->Send(event.text);
                });
            if (ticket != 0)
                m_share->m_owners[ticket] = this;
        }
    }

    void WriteQueued() {
        asio::async_write(
            m_socket, asio::buffer(m_queue.front()),
            [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                if (error)
                    return self->Close();
                self->m_unsent -= self->m_queue.front().size();
                self->m_queue.pop_front();
                if (!self->m_queue.empty())
                    self->WriteQueued();
            });
    }

    LineShare* m_share;
    tcp::socket m_socket;
    std::array<char, kReadChunk> m_buffer{};
    CommandParser m_parser;
    std::deque<std::string> m_queue;
    std::size_t m_unsent = 0;
};

LineShare::LineShare(asio::io_context& io, const tcp::endpoint& endpoint, std::vector<Network> from,
                     SwitchConnection& connection)
    : m_acceptor(io),
      m_endpoint(endpoint),
      m_retryTimer(io),
      m_from(std::move(from)),
      m_connection(connection) {
    m_connection.AddListener(this);
}

LineShare::~LineShare() {
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    while (!m_clients.empty()) {
        LineClient* client = *m_clients.begin();
        client->Close();
        client->Detach();
    }
}

void LineShare::Start() {
    m_acceptor.open(m_endpoint.protocol());
    m_acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (m_endpoint.address().is_v6())
        m_acceptor.set_option(asio::ip::v6_only(true));
    m_acceptor.bind(m_endpoint);
    m_acceptor.listen();
    Accept();
}

tcp::endpoint LineShare::Endpoint() const {
    boost::system::error_code error;
    return m_acceptor.local_endpoint(error);
}

void LineShare::StopListening() {
    m_bStopped = true;
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_retryTimer.cancel();
}

void LineShare::Stop() {
    StopListening();
    for (LineClient* client : m_clients)
        client->Close();
}

// A client that is turned away may come back at once and again (korvexctl waits a refusal
// out): said once, then at most every kRefusalLogPause with how many more there were.
void LineShare::Refused(const std::string& who) {
    const auto now = std::chrono::steady_clock::now();
    if (m_lastRefusalLog && now - *m_lastRefusalLog < kRefusalLogPause) {
        ++m_unloggedRefusals;
        return;
    }
    std::string line = "line share: refused " + who + ", which --line-share-from does not name";
    if (m_unloggedRefusals > 0)
        line += " (and " + std::to_string(m_unloggedRefusals) + " refused before, not logged)";
    Log(Priority::kWarning, line);
    m_lastRefusalLog = now;
    m_unloggedRefusals = 0;
}

bool LineShare::Admitted(const asio::ip::address& address) const {
    return IsLoopback(address) || InNetworks(address, m_from);
}

void LineShare::Accept() {
    m_acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        if (m_bStopped)
            return;
        if (error) {
            Log(Priority::kWarning, "line share accept: " + error.message());
            m_retryTimer.expires_after(kAcceptRetry);
            m_retryTimer.async_wait([this](boost::system::error_code timer) {
                if (!timer)
                    Accept();
            });
            return;
        }
        boost::system::error_code peerError;
        const tcp::endpoint peer = socket.remote_endpoint(peerError);
        if (peerError || !Admitted(peer.address())) {
            Refused(peerError ? peerError.message() : peer.address().to_string());
            socket.close(peerError);
        } else if (m_clients.size() >= kMaxLineClients) {
            Log(Priority::kWarning,
                "line share: refused a client beyond " + std::to_string(kMaxLineClients));
            socket.close(peerError);
        } else {
            socket.set_option(tcp::no_delay(true));
            std::make_shared<LineClient>(*this, std::move(socket))->Start();
        }
        Accept();
    });
}

void LineShare::OnSwitchEvent(const session::Event& event) {
    // Every command ends with one event of its ticket: its owner is known until then.
    const LineClient* changer = nullptr;
    if (const auto owner = m_owners.find(event.ticket);
        event.ticket != 0 && owner != m_owners.end()) {
        changer = owner->second;
        m_owners.erase(owner);
    }
    if (event.routesChanged == 0)
        return;
    // The client whose command changed the routes has its reply; the others get the switch's
    // own reports, as if each had been watching the line.
    std::string reports;
    const session::SwitchState& state = m_connection.State();
    for (int output = 0; output < session::kOutputs; ++output) {
        if (event.routesChanged & (1u << output) && state.routes[output])
            reports += RouteReport(output, *state.routes[output]);
    }
    const std::set<LineClient*> clients = m_clients;
    for (LineClient* client : clients) {
        if (client != changer && m_clients.contains(client))
            client->Send(reports);
    }
}

void LineShare::OnConnectionChanged(bool /*connected*/) {}

}  // namespace service
