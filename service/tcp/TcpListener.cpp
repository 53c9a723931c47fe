/*
 * Accepts connections one at a time and hands each that passes the checks to the face, together
 * with a Slot that keeps its place under the caps. Accept keeps one accept pending and gives each
 * socket to Take, which tests who may connect, then the address's share, then the total. The
 * tallies live in a Counts owned by the listener, to which a Slot points only weakly, so a Slot
 * may outlive the listener and then releases nothing. Start comes first, and Stop ends the loop
 * without touching the places already given out.
 */
#include "service/tcp/TcpListener.h"

#include <boost/asio/ip/v6_only.hpp>

#include "service/base/Log.h"

namespace service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A full table of descriptors is met by waiting, not by trying again at once.
constexpr std::chrono::milliseconds kAcceptRetry{100};
constexpr std::chrono::seconds kLogPeriod{10};
// A neighbour that keeps a face full would otherwise write a line for each try.
constexpr std::chrono::seconds kFullLogPeriod{60};

}  // namespace

// An entry of perAddress is erased when it falls to zero, so the map holds addresses with live
// connections and does not grow with each one ever seen.
struct TcpListener::Counts {
    std::size_t perAddressLimit = 0;
    bool byNetwork = false;  // IPv6 clients counted by their /64
    std::size_t total = 0;
    std::map<asio::ip::address, std::size_t> perAddress;
};

TcpListener::Slot::Slot(std::weak_ptr<Counts> counts, asio::ip::address peer,
                        asio::ip::address countedAs)
    : m_counts(std::move(counts)), m_peer(std::move(peer)), m_countedAs(std::move(countedAs)) {}

// The place held so far is given back first; overwriting m_counts without that would leave it
// counted for good.
TcpListener::Slot& TcpListener::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        Release();
        m_counts = std::move(other.m_counts);
        m_peer = other.m_peer;
        m_countedAs = other.m_countedAs;
        other.m_counts.reset();
    }
    return *this;
}

// Letting go of m_counts makes a second call, or the destructor after a call, do nothing. The
// addresses stay readable afterwards.
void TcpListener::Slot::Release() {
    const std::shared_ptr<Counts> counts = m_counts.lock();
    m_counts.reset();
    if (!counts)
        return;
    --counts->total;
    const auto found = counts->perAddress.find(m_countedAs);
    if (found != counts->perAddress.end() && --found->second == 0)
        counts->perAddress.erase(found);
}

// The total stays as it is, since the connection only changes whose share it uses. A full share is
// refused without asking m_makeRoom: with a limit of 256, a count of 255 becomes 256 and the next
// move fails. A slot already released returns true and keeps its old address.
bool TcpListener::Slot::MoveTo(const asio::ip::address& peer) {
    const std::shared_ptr<Counts> counts = m_counts.lock();
    if (!counts || peer == m_peer)
        return true;
    const asio::ip::address countedAs = counts->byNetwork ? ClientNetwork(peer) : peer;
    if (countedAs != m_countedAs) {
        std::size_t& count = counts->perAddress[countedAs];
        if (count >= counts->perAddressLimit) {
            // The lookup above inserts a missing address with 0; under a limit of 0 that empty
            // entry would stay behind.
            if (count == 0)
                counts->perAddress.erase(countedAs);
            return false;
        }
        ++count;
        const auto found = counts->perAddress.find(m_countedAs);
        if (found != counts->perAddress.end() && --found->second == 0)
            counts->perAddress.erase(found);
        m_countedAs = countedAs;
    }
    m_peer = peer;
    return true;
}

TcpListener::TcpListener(asio::io_context& io, LoopClock& clock, std::string face,
                         tcp::endpoint endpoint, Admission admission, TcpLimits limits,
                         Accepted accepted, MakeRoom makeRoom)
    : m_clock(clock),
      m_face(std::move(face)),
      m_acceptor(io),
      m_endpoint(std::move(endpoint)),
      m_retryTimer(clock.NewTimer()),
      m_admission(std::move(admission)),
      m_limits(limits),
      m_accepted(std::move(accepted)),
      m_makeRoom(std::move(makeRoom)),
      m_counts(std::make_shared<Counts>(Counts{limits.perAddress, limits.byNetwork, 0, {}})),
      m_refusedLog(kLogPeriod),
      m_fullLog(kFullLogPeriod),
      m_acceptLog(kLogPeriod) {}

TcpListener::~TcpListener() {
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
}

void TcpListener::Start() {
    m_acceptor.open(m_endpoint.protocol());
    m_acceptor.set_option(tcp::acceptor::reuse_address(true));
    // Without this an IPv6 socket could also take IPv4 on the same port, and clash with a separate
    // IPv4 listener there.
    if (m_endpoint.address().is_v6())
        m_acceptor.set_option(asio::ip::v6_only(true));
    m_acceptor.bind(m_endpoint);
    m_acceptor.listen(asio::socket_base::max_listen_connections);
    Accept();
}

void TcpListener::Stop() {
    // Set before the close, because closing completes the pending accept with an error, which
    // would otherwise be logged and tried again.
    m_stopped = true;
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_retryTimer->Cancel();
}

tcp::endpoint TcpListener::Endpoint() const {
    // A closed acceptor yields a default endpoint instead of throwing. After a bind to port 0 this
    // is where the port really taken can be read.
    boost::system::error_code error;
    return m_acceptor.local_endpoint(error);
}

std::size_t TcpListener::Connections() const {
    return m_counts->total;
}

void TcpListener::Say(LogThrottle& throttle, const std::string& line) {
    if (const std::optional<std::string> said = throttle.Pass(line, m_clock.Now()))
        Log(Priority::kWarning, m_face + ": " + *said);
}

void TcpListener::Refused(Refusal reason) const {
    if (m_countRefusal)
        m_countRefusal(reason);
}

bool TcpListener::Admitted(const asio::ip::address& address) const {
    return m_admission.anyone || IsLoopback(address) || InNetworks(address, m_admission.from);
}

void TcpListener::Accept() {
    m_acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        // Checked before the error, so that the abort caused by Stop ends the loop quietly.
        if (m_stopped)
            return;
        if (error) {
            Say(m_acceptLog, "accept: " + error.message() + "; trying again");
            m_retryTimer->After(kAcceptRetry, [this] {
                if (!m_stopped)
                    Accept();
            });
            return;
        }
        // The counts are settled before the next accept begins. If the face stops the listener in
        // here, the Accept that follows fails and the m_stopped check drops it.
        Take(std::move(socket));
        Accept();
    });
}

void TcpListener::Take(tcp::socket socket) {
    boost::system::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    if (error)
        return;  // gone before it was taken
    const asio::ip::address address = Unmapped(peer.address());
    if (!Admitted(address)) {
        Say(m_refusedLog,
            "refused " + address.to_string() + ", which " + m_admission.option + " does not name");
        Refused(Refusal::kNotAllowed);
        socket.close(error);
        return;
    }
    const asio::ip::address countedAs = m_limits.byNetwork ? ClientNetwork(address) : address;
    // Looks up with find, not [], so a refused address leaves no entry behind.
    const auto count = [&] {
        const auto found = m_counts->perAddress.find(countedAs);
        return found == m_counts->perAddress.end() ? std::size_t{0} : found->second;
    };
    // Each address has its own share, so that one peer cannot shut out the others.
    if (count() >= m_limits.perAddress && !(m_makeRoom && m_makeRoom(address, countedAs, true))) {
        const std::string network =
            countedAs == address ? "" : ", " + countedAs.to_string() + "/64";
        Say(m_fullLog, "refused a client of " + address.to_string() + " beyond " +
                           std::to_string(m_limits.perAddress) + " from one address" + network);
        Refused(Refusal::kFull);
        socket.close(error);
        return;
    }
    // Room made for the address above has already lowered the total too, so one closed client can
    // satisfy both caps. With a cap of 1024, the newcomer that finds 1023 enters and the one that
    // finds 1024 needs room made.
    if (m_counts->total >= m_limits.connections &&
        !(m_makeRoom && m_makeRoom(address, countedAs, false))) {
        Say(m_fullLog, "refused a client beyond " + std::to_string(m_limits.connections));
        Refused(Refusal::kFull);
        socket.close(error);
        return;
    }
    // Counted only once nothing can refuse it. From here the Slot owes both counts back, even if
    // m_accepted just lets it go.
    ++m_counts->total;
    ++m_counts->perAddress[countedAs];
    socket.set_option(tcp::no_delay(true), error);
    m_accepted(std::move(socket), Slot(m_counts, address, countedAs));
}

}  // namespace service
