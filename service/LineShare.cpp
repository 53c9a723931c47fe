/*
 * Carries the switch's protocol between TCP clients and the hub. Bytes read from a socket are held
 * until the sniffer rules out HTTP, then parsed into frames; each frame that is a command goes to
 * the hub, and its outcome comes back as the switch's reply, a refusal in the switch's form, or
 * silence. Route changes take the other way: the hub tells the share, which sends reports to the
 * clients that did not cause them. A connection is kept alive by its pending handlers, not by the
 * share, so it may outlive the share and must be detached from it first.
 */
#include "service/LineShare.h"

#include <array>
#include <memory>

#include "protocol/CommandParser.h"
#include "service/BoundedWriter.h"
#include "service/HttpSniffer.h"
#include "service/Log.h"

namespace service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadChunk = 1024;
// What the switch answers a command it will not carry out.
constexpr char kRefusal[] = "S0900L";

// "S0o0iL": the switch's own report of an output's route.
std::string RouteReport(int output, std::int32_t input) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The output is one hex digit and the input two, both counted from 0: output 2 on input 3
    // gives "S0203L".
    return std::string("S0") + kDigits[output & 0xF] + kDigits[(input >> 4) & 0xF] +
           kDigits[input & 0xF] + "L";
}

}  // namespace

class LineClient : public std::enable_shared_from_this<LineClient> {
public:
    LineClient(LineShare& share, tcp::socket socket, TcpListener::Slot slot)
        : m_share(&share),
          m_socket(std::move(socket)),
          m_slot(std::move(slot)),
          m_writer(m_socket, kMaxUnsentLineBytes,
                   [this](const boost::system::error_code&) { Close(); }) {
        boost::system::error_code error;
        // The peer may be gone already; with an error code this does not throw, and the name just
        // carries no real port. The address comes from the slot.
        const tcp::endpoint peer = m_socket.remote_endpoint(error);
        m_name = "line " + m_slot.Peer().to_string() + ":" + std::to_string(peer.port());
        // The lock owner is the address without the port, so a lock outlives the connection that
        // took it and holds for others from the same address.
        m_client = share.m_hub.Join(m_name, m_slot.Peer().to_string());
        m_share->m_clients.Add(this);
    }
    ~LineClient() { Detach(); }

    // The share goes before the last handler that holds this client: nothing of the share is
    // touched after this.
    void Detach() {
        // Runs a second time from the destructor when the share has already detached this client;
        // by then the share may no longer exist.
        if (m_share == nullptr)
            return;
        m_share->m_clients.Remove(this);
        m_share = nullptr;
        m_client.reset();
    }

    // Kept out of the constructor: Read needs shared_from_this, which works only once a shared_ptr
    // owns the object.
    void Start() { Read(); }

    void Close() {
        boost::system::error_code ignored;
        m_socket.close(ignored);
        m_slot.Release();
        // Its waiting commands go with it, unsent.
        m_client.reset();
    }

    void Send(const SharedText& text) {
        // Close does not take the client off the share's list, so a broadcast can still reach one
        // that is closed.
        if (!m_socket.is_open())
            return;
        if (!m_writer.Send(text, shared_from_this())) {
            Log(Priority::kInfo, m_name + " stopped reading and was dropped");
            if (m_share != nullptr)
                m_share->m_hub.Counters().CountDropped("line");
            Close();
        }
    }

    const HubClient* Client() const { return m_client.get(); }
    const asio::ip::address& Peer() const { return m_slot.Peer(); }
    bool Open() const { return m_socket.is_open(); }
    // Quiet since when: nothing asked, nothing waiting.
    std::optional<Clock::time_point> QuietSince() const {
        if (m_waiting > 0)
            return std::nullopt;
        return m_lastCommand;
    }

private:
    void Read() {
        // The handler's shared_ptr keeps the client alive while it waits. The next read starts
        // only after Take has returned, so m_buffer is not overwritten while it is being parsed.
        m_socket.async_read_some(
            asio::buffer(m_buffer),
            [self = shared_from_this()](boost::system::error_code error, std::size_t count) {
                if (error)
                    return self->Close();
                self->Take(std::string_view(self->m_buffer.data(), count));
                if (self->m_socket.is_open())
                    self->Read();
            });
    }

    void Take(std::string_view bytes) {
        if (m_sniffer.Current() == HttpSniffer::Verdict::kUndecided) {
            m_held.append(bytes);
            const HttpSniffer::Verdict verdict = m_sniffer.Feed(bytes);
            if (verdict == HttpSniffer::Verdict::kUndecided)
                return;
            if (verdict == HttpSniffer::Verdict::kHttp) {
                Log(Priority::kWarning,
                    m_name + " spoke HTTP (a web page's request?) and was dropped");
                return Close();
            }
            // m_held already includes this last chunk. From here `bytes` points into it, so it may
            // be emptied only after the loop.
            bytes = m_held;
        }
        for (const char ch : bytes) {
            std::optional<ReceivedFrame> frame = m_parser.Feed(ch);
            if (frame)
                Submit(*frame);
            // The hub may answer inside Forward, and sending that answer may drop this client and
            // reset m_client. The frames left in the chunk then have no client to be sent for.
            if (m_share == nullptr || !m_client)
                return;
        }
        m_held = std::string();
    }

    void Submit(const ReceivedFrame& frame) {
        std::optional<session::Request> request = session::Request::FromCommand(frame);
        if (!request) {
            // The switch would ignore it too; it is not sent.
            Log(Priority::kDebug,
                m_name + ": not a command of the switch: \"" + frame.text.substr(0, 80) + "\"");
            return;
        }
        m_lastCommand = Clock::now();
        // Counted before Forward, since the callback that counts it down may run before Forward
        // returns.
        ++m_waiting;
        // A shared_ptr here would make a cycle: this client owns its HubClient, whose waiting jobs
        // hold the callback.
        std::weak_ptr<LineClient> weak = weak_from_this();
        m_share->m_hub.Forward(*m_client, std::move(*request), [weak](const Outcome& outcome) {
            const std::shared_ptr<LineClient> client = weak.lock();
            if (!client)
                return;
            --client->m_waiting;
            client->m_lastCommand = Clock::now();
            switch (outcome.kind) {
                case Outcome::kDone:
                case Outcome::kRefused:
                    client->Send(Share(outcome.reply));
                    break;
                case Outcome::kBusy:
                case Outcome::kLocked:
                    // Said as the switch says it: a program of the switch knows no other refusal.
                    client->Send(Share(kRefusal));
                    break;
                case Outcome::kTimedOut:
                case Outcome::kOffline:
                    // The switch said nothing: neither does the share.
                    break;
            }
        });
    }

    LineShare* m_share;
    tcp::socket m_socket;
    TcpListener::Slot m_slot;
    std::string m_name;
    std::unique_ptr<HubClient> m_client;
    BoundedWriter m_writer;
    std::array<char, kReadChunk> m_buffer{};
    HttpSniffer m_sniffer;
    std::string m_held;  // what came before the sniffer decided
    CommandParser m_parser;
    std::size_t m_waiting = 0;
    Clock::time_point m_lastCommand = Clock::now();
};

LineShare::LineShare(asio::io_context& io, const tcp::endpoint& endpoint, std::vector<Network> from,
                     Hub& hub)
    : m_hub(hub),
      m_listener(
          io, "line share", endpoint, {false, std::move(from), "--line-share-from"},
          kLineShareLimits,
          [this](tcp::socket socket, TcpListener::Slot slot) {
              // The temporary shared_ptr goes at the end of this statement; the read that Start
              // queues holds the client from then on.
              std::make_shared<LineClient>(*this, std::move(socket), std::move(slot))->Start();
          },
          [this](const asio::ip::address& peer, bool sameAddress) {
              return MakeRoom(peer, sameAddress);
          }) {
    m_hub.Listen(Audience::kLineShare, *this);
    m_listener.CountRefusals([&hub](Refusal why) { hub.Counters().CountRefusal("line", why); });
}

LineShare::~LineShare() {
    // First, so that no change reaches the share while its clients are being taken down.
    m_hub.Unlisten(Audience::kLineShare);
    m_clients.CloseAndDetachAll();
}

void LineShare::Start() {
    m_listener.Start();
}

void LineShare::StopListening() {
    m_listener.Stop();
}

void LineShare::Stop() {
    StopListening();
    m_clients.CloseAll();
}

bool LineShare::MakeRoom(const asio::ip::address& peer, bool sameAddress) {
    // Clients with a command waiting report no quiet time, and one that asked for something within
    // the last kIdleBeforeMakingRoom is too recent to give way. Without a candidate the newcomer
    // gets no room.
    LineClient* quietest =
        m_clients.Quietest(peer, sameAddress, Clock::now() - kIdleBeforeMakingRoom,
                           [](const LineClient& client) { return client.QuietSince(); });
    if (quietest == nullptr)
        return false;
    Log(Priority::kInfo, "line share: closed a client of " + quietest->Peer().to_string() +
                             " that had been quiet the longest, to make room for " +
                             peer.to_string());
    // Close releases the slot at once, though the object lives on until its read handler has run.
    quietest->Close();
    return true;
}

void LineShare::OnChange(const Change& change) {
    if (change.kind != ChangeKind::kRoutes)
        return;
    // The client whose command changed the routes has its reply; the others get the switch's
    // own reports, as if each had been watching the line.
    std::string reports;
    const session::SwitchState& state = m_hub.Switch();
    for (int output = 0; output < session::kOutputs; ++output) {
        // An output whose route is not known is left out. With bits 0 and 2 set and the routes 0
        // to 1 and 2 to 3, the text is "S0001LS0203L".
        if (change.outputs & (1u << output) && state.routes[output])
            reports += RouteReport(output, *state.routes[output]);
    }
    if (reports.empty())
        return;
    const SharedText text = Share(std::move(reports));
    m_clients.ForEach([&](LineClient& client) {
        if (client.Client() != change.client)
            client.Send(text);
    });
}

}  // namespace service
