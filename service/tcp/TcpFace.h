// One TCP face: the listener, its clients, and what a face plugs in to be one, its codec. A
// client is the socket, its place under the caps, what waits to be written to it (bounded:
// one that falls behind is dropped and counted), its client of the hub and its read loop; the
// codec reads what comes and answers through it.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "service/base/Address.h"
#include "service/tcp/BoundedWriter.h"
#include "service/hub/Face.h"
#include "service/hub/Hub.h"
#include "service/tcp/TcpListener.h"
#include "service/tcp/TlsServer.h"
#include "service/tcp/Transport.h"

namespace service {

// What each TCP face allows its clients.
struct TcpFaceLimits {
    Face face;              // of its clients as they come
    std::string_view name;  // in the log: "line share"
    TcpLimits caps;
    // A client that does not read what it is sent is dropped when this much waits for it.
    std::size_t maxUnsent;
    // Who may connect besides loopback and the networks the option names: anyone (the face
    // asks for a token).
    bool anyone;
    std::string_view fromOption;  // the option that names the networks: "--line-share-from"
    // The hub knows a client by its address and port, not its address alone.
    bool byPort;
};

inline constexpr std::array<TcpFaceLimits, 3> kTcpFaces{{
    // A quarter for one address, an IPv6 host's whole /64 being one: one peer holding every
    // slot shuts out everyone else, and a room's screens behind one proxy still get 256
    // streams. At a cap, a connection that never showed a valid token makes room (the codec
    // says which). An events client that falls 256 KiB behind is dropped rather than buffered
    // without end.
    {Face::kApi, "HTTP", {1024, 256, true}, 256 * std::size_t{1024}, true, {}, false},
    // At a cap the newcomer is refused: none is closed for being quiet (the window may stay
    // idle for hours, a panel only listens).
    {Face::kLine, "line share", {64, 16}, 64 * std::size_t{1024}, false, "--line-share-from", true},
    {Face::kVideohub,
     "videohub",
     {64, 16},
     64 * std::size_t{1024},
     false,
     "--videohub-from",
     false},
}};

// The row of the face whose clients come as `face`.
constexpr const TcpFaceLimits& TcpFaceOf(Face face) {
    for (const TcpFaceLimits& limits : kTcpFaces) {
        if (limits.face == face)
            return limits;
    }
    return kTcpFaces.front();
}

class TcpFace;

class TcpClient : public std::enable_shared_from_this<TcpClient> {
public:
    // What a face does with one client.
    class Codec {
    public:
        virtual ~Codec() = default;
        // The client is there: what the face says first.
        virtual void Start() {}
        // Bytes as they came, in pieces of any size; `bytes` is gone after the call.
        virtual void Take(std::string_view bytes) = 0;
        // Since when it has been idle while it may be closed to make room for a newcomer at a
        // cap; nullopt: it keeps its place whoever comes.
        virtual std::optional<Timer::TimePoint> IdleSince() const { return std::nullopt; }
        // Everything queued has been written.
        virtual void Written() {}
        // It was closed: what it holds elsewhere is let go.
        virtual void Closed() {}
    };

    TcpClient(TcpFace& face, std::unique_ptr<Transport> transport, TcpListener::Slot slot);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Reads from now on, into `codec`.
    void Start(std::unique_ptr<Codec> codec);
    // Queues `text`; false, with nothing queued, when the unsent data would pass the limit.
    bool Write(const SharedText& text);
    // Write, and the client dropped and counted when it cannot take it.
    bool Send(const SharedText& text);
    // Dropped for not taking what it was sent: `line` says so in the log, and it is counted.
    void Drop(const std::string& line);
    void Close();
    // The face goes first: nothing of it is touched after this.
    void Detach();
    // Reads no more until Resume: the codec is busy with what it has.
    void Pause() { m_paused = true; }
    void Resume();

    bool Open() const { return m_transport->Open(); }
    // It came over TLS.
    bool Secure() const { return m_transport->Secure(); }
    // The address it connected from.
    const boost::asio::ip::address& Peer() const { return m_peer; }
    // The client it carries requests of: its peer, or the one a trusted proxy names.
    const boost::asio::ip::address& ClientAddress() const { return m_slot.Peer(); }
    // From now on it carries requests of `client`: counted under that address's share and known
    // by it to the hub. False, with nothing changed, when that share is full.
    bool Carry(const boost::asio::ip::address& client);
    // What it counts as under the cap per address: its client, or the client's network.
    const boost::asio::ip::address& CountedAs() const { return m_slot.CountedAs(); }
    // "line 127.0.0.1:51234", for the log.
    const std::string& Name() const { return m_name; }
    // Its client of the hub; nullptr once it is closed.
    HubClient* Client() const { return m_client.get(); }
    Codec* GetCodec() const { return m_codec.get(); }
    boost::asio::any_io_executor Executor() { return m_transport->Socket().get_executor(); }

private:
    void Read();

    TcpFace* m_face;
    std::unique_ptr<Transport> m_transport;
    TcpListener::Slot m_slot;
    boost::asio::ip::address m_peer;
    std::string m_name;
    BoundedWriter m_writer;
    std::unique_ptr<HubClient> m_client;
    std::unique_ptr<Codec> m_codec;
    bool m_reading = false;
    bool m_paused = false;
};

class TcpFace {
public:
    // `from`: the networks that may connect besides loopback, for a face that takes no token.
    TcpFace(boost::asio::io_context& io, Face face, const boost::asio::ip::tcp::endpoint& endpoint,
            std::vector<Network> from, Hub& hub);
    virtual ~TcpFace();
    TcpFace(const TcpFace&) = delete;
    TcpFace& operator=(const TcpFace&) = delete;

    // Binds and listens; throws boost::system::system_error when it cannot.
    void Start();
    // Takes no more clients.
    void StopListening();
    // Closes the listener and every client.
    void Stop();
    boost::asio::ip::tcp::endpoint Endpoint() const { return m_listener.Endpoint(); }
    // From now on a connection that begins with a TLS handshake speaks TLS with `tls`'s
    // certificate; one that does not is plain, for NewCodec to tell it where to go.
    void UseTls(TlsServer* tls) { m_tls = tls; }
    std::size_t Clients() const { return m_listener.Connections(); }

protected:
    // What the face does with a new client.
    virtual std::unique_ptr<TcpClient::Codec> NewCodec(TcpClient& client) = 0;
    // Each client's codec, also when a call ends some of them: those are skipped.
    template <class Codec, class Each>
    void ForEach(Each each) {
        const std::set<TcpClient*> clients = m_clients;
        for (TcpClient* client : clients) {
            if (m_clients.contains(client) && client->GetCodec() != nullptr)
                each(*client, static_cast<Codec&>(*client->GetCodec()));
        }
    }
    // Every client closed and let go of; the face's own destructor calls it first, while what
    // the codecs know of it is still there.
    void DetachAll();

    Hub& m_hub;
    const TcpFaceLimits& m_limits;

private:
    friend class TcpClient;

    // Closes the client idle longest of those that may make room (counted as `countedAs` when
    // `sameAddress`); false, with the refusal counted, when none may.
    bool MakeRoom(const boost::asio::ip::address& peer, const boost::asio::ip::address& countedAs,
                  bool sameAddress);
    struct Handshake;

    void Admit(std::unique_ptr<Transport> transport, TcpListener::Slot slot);
    // A new connection while TLS is on: its first byte says which it speaks.
    void Sniff(boost::asio::ip::tcp::socket socket, TcpListener::Slot slot);
    void Sniffed(const std::shared_ptr<Handshake>& pending);
    void Abandon(const std::shared_ptr<Handshake>& pending);
    void AbandonHandshakes();

    // Who may connect, and which of them may only read.
    std::vector<Network> m_from;
    TcpListener m_listener;
    std::set<TcpClient*> m_clients;
    LogThrottle m_roomLog;
    TlsServer* m_tls = nullptr;
    // Connections not yet clients: still in their handshake, under the caps and its time.
    std::set<std::shared_ptr<Handshake>> m_handshakes;
};

}  // namespace service
