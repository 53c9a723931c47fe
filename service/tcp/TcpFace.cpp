/*
 * Accepts the TCP connections of one face and runs each as a client whose codec takes the bytes.
 * The listener hands over a socket with its slot; without TLS it is admitted at once, otherwise
 * its first byte decides between a plain client and a TLS handshake. A client then alternates
 * between reading and its codec, kept alive by the shared pointers its handlers hold, while the
 * face lists it only by raw pointer. Detach cuts the pointers both ways, and the destructors of
 * both sides see to it.
 */
#include "service/tcp/TcpFace.h"

#include <sys/socket.h>

#include <boost/asio/error.hpp>

#include "service/base/Log.h"

namespace service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TcpClient::TcpClient(TcpFace& face, std::unique_ptr<Transport> transport, TcpListener::Slot slot)
    : m_face(&face),
      m_transport(std::move(transport)),
      m_slot(std::move(slot)),
      m_peer(m_slot.Peer()),
      m_writer(
          *m_transport, face.m_limits.maxUnsent,
          [this](const boost::system::error_code&) { Close(); },
          [this] {
              if (m_codec)
                  m_codec->Written();
          }) {
    boost::system::error_code error;
    const std::string address = m_slot.Peer().to_string();
    // With an error argument, remote_endpoint does not throw when the peer has already gone; the
    // port is then 0.
    const std::string port = std::to_string(m_transport->Socket().remote_endpoint(error).port());
    m_name = std::string(FaceName(face.m_limits.face)) + " " + address + ":" + port;
    m_client = face.m_hub.Join(face.m_limits.face,
                               face.m_limits.byPort ? address + ":" + port : address, address);
    // These protocols have no tokens: the network it comes from says whether it may change
    // anything.
    if (const Network* network = NetworkOf(m_slot.Peer(), face.m_from);
        network != nullptr && network->viewOnly)
        m_client->SetAccess(ClientAccess::Of(network->text, {access::RoleKind::kView, 0}));
    m_face->m_clients.insert(this);
}

TcpClient::~TcpClient() {
    Detach();
}

// Separate from the constructor, as the codec is made from the finished client and Read needs
// shared_from_this, which works only once a shared_ptr owns it.
void TcpClient::Start(std::unique_ptr<Codec> codec) {
    m_codec = std::move(codec);
    m_codec->Start();
    Read();
}

// Only reports a full queue, leaving the client connected; Send is the one that drops it.
bool TcpClient::Write(const SharedText& text) {
    return m_transport->Open() && m_writer.Send(text, shared_from_this());
}

bool TcpClient::Send(const SharedText& text) {
    if (!m_transport->Open())
        return false;
    if (Write(text))
        return true;
    Drop(m_name + " stopped reading and was dropped");
    return false;
}

void TcpClient::Drop(const std::string& line) {
    Log(Priority::kInfo, line);
    // Counted before Close, which gives up m_client and with it the face to count under.
    if (m_face != nullptr && m_client && m_client->Face())
        m_face->m_hub.Counters().CountDropped(*m_client->Face());
    Close();
}

// Leaves the codec and the face's entry in place: Detach removes both, at the latest from the
// destructor.
void TcpClient::Close() {
    m_transport->Close();
    m_slot.Release();
    // Its waiting requests go with it, unsent.
    m_client.reset();
    if (m_codec)
        m_codec->Closed();
}

// Clearing m_face makes a second call do nothing, so the destructor may follow DetachAll even when
// the face is gone.
void TcpClient::Detach() {
    if (m_face == nullptr)
        return;
    m_face->m_clients.erase(this);
    m_face = nullptr;
    m_client.reset();
    m_codec.reset();
}

bool TcpClient::Carry(const boost::asio::ip::address& client) {
    if (client == m_slot.Peer())
        return true;
    if (!m_slot.MoveTo(client))
        return false;
    if (m_client)
        m_client->SetAddress(client.to_string());
    return true;
}

void TcpClient::Resume() {
    m_paused = false;
    Read();
}

void TcpClient::Read() {
    // m_reading allows one read at a time, so Resume may be called while one is pending.
    if (m_reading || m_paused || !m_transport->Open() || !m_codec)
        return;
    m_reading = true;
    m_transport->ReadSome([self = shared_from_this()](const boost::system::error_code& error,
                                                      std::string_view bytes) {
        self->m_reading = false;
        if (error)
            return self->Close();
        if (self->m_codec)
            self->m_codec->Take(bytes);
        // Asks again after the codec has run: if the client was paused, closed or detached
        // meanwhile, Read returns at once.
        self->Read();
    });
}

TcpFace::TcpFace(asio::io_context& io, Face face, const tcp::endpoint& endpoint,
                 std::vector<Network> from, Hub& hub)
    : m_hub(hub),
      m_limits(TcpFaceOf(face)),
      m_from(from),
      m_listener(
          io, hub.Clock(), std::string(m_limits.name), endpoint,
          {m_limits.anyone, std::move(from), std::string(m_limits.fromOption)}, m_limits.caps,
          [this](tcp::socket socket, TcpListener::Slot slot) {
              if (m_tls != nullptr)
                  return Sniff(std::move(socket), std::move(slot));
              Admit(std::make_unique<PlainTransport>(std::move(socket)), std::move(slot));
          },
          [this](const asio::ip::address& peer, const asio::ip::address& countedAs,
                 bool sameAddress) { return MakeRoom(peer, countedAs, sameAddress); }),
      m_roomLog(std::chrono::minutes(1)) {
    m_listener.CountRefusals(
        [this](Refusal reason) { m_hub.Counters().CountRefusal(m_limits.face, reason); });
}

TcpFace::~TcpFace() {
    DetachAll();
}

// A connection not yet known to be plain or TLS, or still in its TLS handshake. Its handlers share
// it and look at `face` first: null means that it was admitted or abandoned and nothing is left to
// do.
struct TcpFace::Handshake {
    explicit Handshake(tcp::socket socket) : socket(std::move(socket)) {}
    TcpFace* face = nullptr;  // nullptr once abandoned
    tcp::socket socket;
    TcpListener::Slot slot;
    std::unique_ptr<Timer> timer;
    std::unique_ptr<TlsTransport> tls;
};

void TcpFace::Admit(std::unique_ptr<Transport> transport, TcpListener::Slot slot) {
    const auto client = std::make_shared<TcpClient>(*this, std::move(transport), std::move(slot));
    client->Start(NewCodec(*client));
}

void TcpFace::Sniff(tcp::socket socket, TcpListener::Slot slot) {
    const auto pending = std::make_shared<Handshake>(std::move(socket));
    pending->face = this;
    pending->slot = std::move(slot);
    pending->timer = m_tls->Clock().NewTimer();
    // One timer covers both the wait for the first byte and the TLS handshake. It holds a weak
    // pointer, as the timer belongs to the handshake and a shared one would make a cycle.
    pending->timer->After(kHandshakeTime, [this, weak = std::weak_ptr<Handshake>(pending)] {
        if (const std::shared_ptr<Handshake> late = weak.lock())
            Abandon(late);
    });
    m_handshakes.insert(pending);
    pending->socket.async_wait(tcp::socket::wait_read,
                               [pending](const boost::system::error_code& error) {
                                   if (pending->face == nullptr)
                                       return;
                                   if (error)
                                       return pending->face->Abandon(pending);
                                   pending->face->Sniffed(pending);
                               });
}

void TcpFace::Sniffed(const std::shared_ptr<Handshake>& pending) {
    unsigned char first = 0;
    // MSG_PEEK leaves the byte in the socket for the transport that takes over. A count of 0 means
    // that the peer closed.
    const ssize_t count = recv(pending->socket.native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (count <= 0)
        return Abandon(pending);
    if (first != kTlsHandshakeRecord) {
        // Taken off the books before Admit, so that neither the timer nor AbandonHandshakes
        // reaches a connection that is now a client.
        pending->timer.reset();
        m_handshakes.erase(pending);
        pending->face = nullptr;
        return Admit(std::make_unique<PlainTransport>(std::move(pending->socket)),
                     std::move(pending->slot));
    }
    pending->tls = std::make_unique<TlsTransport>(std::move(pending->socket), m_tls->Context());
    pending->tls->Handshake([pending](const boost::system::error_code& error) {
        TcpFace* face = pending->face;
        if (face == nullptr)
            return;
        if (error) {
            Log(Priority::kDebug, std::string(face->m_limits.name) + ": a TLS handshake of " +
                                      pending->slot.Peer().to_string() +
                                      " failed: " + error.message());
            return face->Abandon(pending);
        }
        pending->timer.reset();
        face->m_handshakes.erase(pending);
        pending->face = nullptr;
        face->Admit(std::move(pending->tls), std::move(pending->slot));
    });
}

void TcpFace::Abandon(const std::shared_ptr<Handshake>& pending) {
    // Cleared first, so that handlers woken by the closing below find nothing to do.
    pending->face = nullptr;
    pending->timer.reset();
    boost::system::error_code ignored;
    if (pending->tls)
        pending->tls->Close();
    pending->socket.close(ignored);
    pending->slot.Release();
    // Last, as AbandonHandshakes passes a reference to the set's own element, which this erase
    // destroys.
    m_handshakes.erase(pending);
}

void TcpFace::AbandonHandshakes() {
    while (!m_handshakes.empty())
        Abandon(*m_handshakes.begin());
}

void TcpFace::DetachAll() {
    AbandonHandshakes();
    while (!m_clients.empty()) {
        TcpClient* client = *m_clients.begin();
        // Close comes first, because it tells the codec, which Detach then destroys. Detach also
        // erases the client from the set, which ends the loop.
        client->Close();
        client->Detach();
    }
}

void TcpFace::Start() {
    m_listener.Start();
}

void TcpFace::StopListening() {
    m_listener.Stop();
}

void TcpFace::Stop() {
    StopListening();
    AbandonHandshakes();
    // Closing cancels what a client waits for; it leaves the set when its handlers are done.
    const std::set<TcpClient*> clients = m_clients;
    // A copy is walked, since a client destroyed during the loop erases itself from m_clients.
    for (TcpClient* client : clients)
        client->Close();
}

// Closes the client idle the longest and says whether there was one. A codec that gives no idle
// time protects its client. Of clients idle since 10:00 and 10:05 and a busy one, the first goes;
// with `sameAddress` only those counted under `countedAs` compete.
bool TcpFace::MakeRoom(const asio::ip::address& peer, const asio::ip::address& countedAs,
                       bool sameAddress) {
    TcpClient* idlest = nullptr;
    std::optional<Timer::TimePoint> since;
    for (TcpClient* client : m_clients) {
        const std::optional<Timer::TimePoint> idle =
            client->GetCodec() != nullptr ? client->GetCodec()->IdleSince() : std::nullopt;
        if (client->Open() && idle && (!since || *idle < *since) &&
            (!sameAddress || client->CountedAs() == countedAs)) {
            idlest = client;
            since = idle;
        }
    }
    if (idlest == nullptr)
        return false;
    const std::string line = "closed a client of " + idlest->Peer().to_string() +
                             " that was idle the longest of those that may make room, for " +
                             peer.to_string();
    if (const std::optional<std::string> said = m_roomLog.Pass(line, m_hub.Clock().Now()))
        Log(Priority::kInfo, std::string(m_limits.name) + ": " + *said);
    idlest->Close();
    return true;
}

}  // namespace service
