/*
 * Runs the TCP clients of one face: accepts them through a listener, reads their bytes and hands
 * them to a codec that knows the protocol. A TcpClient stays alive through the shared pointers its
 * pending handlers hold, while the face keeps only plain pointers in m_clients. Close ends the
 * connection, and Detach cuts the ties to the face, which may be destroyed before the last handler
 * has run. When the listener needs room, MakeRoom closes the client that has been idle the
 * longest.
 */
#include "service/TcpFace.h"

#include <boost/asio/error.hpp>

#include "service/Log.h"

namespace service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// There is no codec yet, and reading waits for Start: shared_from_this works only once a shared
// pointer owns the client.
TcpClient::TcpClient(TcpFace& face, tcp::socket socket, TcpListener::Slot slot)
    : m_face(&face),
      m_socket(std::move(socket)),
      m_slot(std::move(slot)),
      m_writer(
          m_socket, face.m_limits.maxUnsent, [this](const boost::system::error_code&) { Close(); },
          [this] {
              if (m_codec)
                  m_codec->Written();
          }) {
    boost::system::error_code error;
    const std::string address = m_slot.Peer().to_string();
    // A peer that is already gone sets `error` instead of throwing, and the port then reads 0. The
    // address comes from the slot, so it is known even then.
    const std::string port = std::to_string(m_socket.remote_endpoint(error).port());
    m_name = std::string(FaceName(face.m_limits.face)) + " " + address + ":" + port;
    // With byPort two connections from one address join the hub under different names, such as
    // ADDR:40112 and ADDR:40113; without it both join as ADDR.
    m_client = face.m_hub.Join(face.m_limits.face,
                               face.m_limits.byPort ? address + ":" + port : address, address);
    // These protocols have no tokens: the network it comes from says whether it may change
    // anything.
    if (const Network* network = NetworkOf(m_slot.Peer(), face.m_from);
        network != nullptr && network->viewOnly)
        m_client->SetAccess(ClientAccess::Of(network->text, {access::RoleKind::kView, 0}));
    // Read as soon as a byte is there, into the one buffer of the loop.
    m_socket.non_blocking(true, error);
    m_face->m_clients.insert(this);
}

TcpClient::~TcpClient() {
    Detach();
}

// The codec is stored before it starts, so a Written callback caused by its first output finds it.
void TcpClient::Start(std::unique_ptr<Codec> codec) {
    m_codec = std::move(codec);
    m_codec->Start();
    Read();
}

// False when the socket is closed or the writer refuses the text; the client stays as it is. Send
// is the stricter form, which drops a client whose writer refuses.
bool TcpClient::Write(const SharedText& text) {
    return m_socket.is_open() && m_writer.Send(text, shared_from_this());
}

bool TcpClient::Send(const SharedText& text) {
    if (!m_socket.is_open())
        return false;
    if (Write(text))
        return true;
    Drop(m_name + " stopped reading and was dropped");
    return false;
}

// Counts before closing, because Close resets m_client, which knows the face to count for.
void TcpClient::Drop(const std::string& line) {
    Log(Priority::kInfo, line);
    if (m_face != nullptr && m_client && m_client->Face())
        m_face->m_hub.Counters().CountDropped(*m_client->Face());
    Close();
}

// May run more than once: closing cancels the pending wait, whose handler comes back with an error
// and calls Close again. So the codec's Closed() has to bear repeated calls. The slot is given
// back here and not in the destructor, as handlers may hold the client a while longer.
void TcpClient::Close() {
    boost::system::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_slot.Release();
    // Its waiting requests go with it, unsent.
    m_client.reset();
    if (m_codec)
        m_codec->Closed();
}

// Afterwards m_face and m_codec are null, which a late handler checks before using them. A second
// call does nothing, so the destructor can always call it.
void TcpClient::Detach() {
    if (m_face == nullptr)
        return;
    m_face->m_clients.erase(this);
    m_face = nullptr;
    m_client.reset();
    m_codec.reset();
}

void TcpClient::Resume() {
    m_paused = false;
    Read();
}

// Keeps at most one wait pending: Resume may come while one is outstanding, and m_reading stops a
// second. A paused client, or one without a codec, is not read.
void TcpClient::Read() {
    if (m_reading || m_paused || !m_socket.is_open() || !m_codec)
        return;
    m_reading = true;
    m_socket.async_wait(tcp::socket::wait_read,
                        [self = shared_from_this()](const boost::system::error_code& error) {
                            self->m_reading = false;
                            if (error)
                                return self->Close();
                            self->ReadReady();
                        });
}

// The buffer is shared by the clients of this thread, so a codec must copy whatever it wants to
// keep after Take returns. One round reads at most kReadChunk bytes; the rest waits for the next,
// which gives other handlers a turn.
void TcpClient::ReadReady() {
    // An idle client holds no buffer of its own: a thousand event streams stay small.
    thread_local std::array<char, kReadChunk> buffer;
    boost::system::error_code error;
    const std::size_t count = m_socket.read_some(asio::buffer(buffer), error);
    // Readiness can be a false alarm on a non-blocking socket; that is no error, only a reason to
    // wait again.
    if (error == asio::error::would_block || error == asio::error::try_again)
        return Read();
    if (error)
        return Close();
    if (m_codec)
        m_codec->Take(std::string_view(buffer.data(), count));
    // Take may have closed or paused the client; Read checks for both.
    Read();
}

// `from` is copied into m_from and then moved into the listener. Members are initialised in the
// order of their declaration, so m_limits and m_from must be declared before m_listener.
TcpFace::TcpFace(asio::io_context& io, Face face, const tcp::endpoint& endpoint,
                 std::vector<Network> from, Hub& hub)
    : m_hub(hub),
      m_limits(TcpFaceOf(face)),
      m_from(from),
      m_listener(
          io, hub.Clock(), std::string(m_limits.name), endpoint,
          {m_limits.anyone, std::move(from), std::string(m_limits.fromOption)}, m_limits.caps,
          [this](tcp::socket socket, TcpListener::Slot slot) {
              const auto client =
                  std::make_shared<TcpClient>(*this, std::move(socket), std::move(slot));
              client->Start(NewCodec(*client));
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

// Detach takes the client out of m_clients, which ends the loop; the first element is fetched anew
// each time because the erase invalidates iterators.
void TcpFace::DetachAll() {
    while (!m_clients.empty()) {
        TcpClient* client = *m_clients.begin();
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
    // Closing cancels what a client waits for; it leaves the set when its handlers are done.
    const std::set<TcpClient*> clients = m_clients;
    // Walks a copy, since a client destroyed along the way erases itself from m_clients.
    for (TcpClient* client : clients)
        client->Close();
}

// Picks the open client with the earliest IdleSince: of two idle since 10:00 and 10:05, the first
// goes. No IdleSince means the client may not be closed for this. With sameAddress only clients
// counted under the newcomer's address qualify. False when none does.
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
    // Built before Close, which releases the slot that Peer() reads.
    const std::string line = "closed a client of " + idlest->Peer().to_string() +
                             " that was idle the longest of those that may make room, for " +
                             peer.to_string();
    // m_roomLog may hold the line back; the client is closed either way.
    if (const std::optional<std::string> said = m_roomLog.Pass(line, m_hub.Clock().Now()))
        Log(Priority::kInfo, std::string(m_limits.name) + ": " + *said);
    idlest->Close();
    return true;
}

}  // namespace service
