/*
 * Connects router-protocol clients to the hub. Bytes from a client become blocks, then requests,
 * which a Codec answers itself or submits to the hub; changes come back through OnChange and are
 * pushed to every client. The face keeps m_present and m_labels as the state last told to clients,
 * while routes and locks are read from the hub when a text is built. Locks belong to an address,
 * so lock text is made for each address and other pushes are shared. Within a Codec, the answer to
 * a block goes out before anything that block caused.
 */
#include "service/router/VideohubFace.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "service/base/Json.h"
#include "service/state/Locks.h"
#include "service/base/Log.h"
#include "service/state/StateStore.h"
#include "service/router/VideohubReader.h"
#include "service/router/VideohubRequests.h"

namespace service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Built at the first call and then shared by all clients, so an answer needs no new text.
const SharedText& AckText() {
    static const SharedText text = Share(std::string(videohub::kAck));
    return text;
}

const SharedText& NakText() {
    static const SharedText text = Share(std::string(videohub::kNak));
    return text;
}

// The protocol reader and the hub each have a LockAction of their own; this is the one place where
// they are matched. A value without a case of its own becomes kLock.
LockAction HubAction(videohub::LockAction action) {
    switch (action) {
        case videohub::LockAction::kUnlock:
            return LockAction::kUnlock;
        case videohub::LockAction::kForce:
            return LockAction::kForce;
        case videohub::LockAction::kLock:
            break;
    }
    return LockAction::kLock;
}

// A bit a port whose label differs.
unsigned Differing(const std::array<std::string, 4>& before,
                   const std::array<std::string, 4>& now) {
    unsigned ports = 0;
    for (std::size_t port = 0; port < now.size(); ++port) {
        if (before[port] != now[port])
            ports |= 1U << port;
    }
    return ports;
}

}  // namespace

// Blocks read and answered in turn; what changes is pushed to the client as it goes.
class VideohubFace::Codec : public TcpClient::Codec {
public:
    Codec(VideohubFace& face, TcpClient& client)
        : m_face(face), m_client(client), m_address(client.Peer().to_string()) {}

    // The address decides the lock letters, so even the first dump is made for this client.
    void Start() override { Send(Share(videohub::ConnectDump(m_face.View(m_address)))); }

    // While one of its own blocks is being answered, what the block changed is told after the
    // answer, as the answer came first.
    void Send(const SharedText& text) {
        if (m_answering)
            m_held.push_back(text);
        else
            m_client.Send(text);
    }

    void Take(std::string_view bytes) override {
        const std::vector<videohub::Block> blocks = m_reader.Feed(bytes);
        // Asked before any block is handled, so blocks read from the same bytes are dropped with
        // the connection.
        if (m_reader.HttpRequest()) {
            Log(Priority::kWarning,
                m_client.Name() + " spoke HTTP (a web page's request?) and was dropped");
            return m_client.Close();
        }
        for (const videohub::Block& block : blocks) {
            // Answering an earlier block may have dropped the client. The Apply functions
            // dereference Client(), so the remaining blocks must not reach them.
            if (m_client.Client() == nullptr)
                return;
            Handle(videohub::ReadRequest(block));
        }
    }

    const std::string& Address() const { return m_address; }

private:
    // Each branch has to end in exactly one Answer. Without it m_answering would stay set and
    // every later push to this client would pile up in m_held.
    void Handle(const videohub::Request& request) {
        m_answering = true;
        // The face's own flag, not the hub's: requests are judged by the state the clients were
        // last told. Pings and malformed requests are answered before it is looked at, so they
        // work while the switch is away.
        const bool present = m_face.m_present;
        std::visit(
            [&](const auto& asked) {
                using Asked = std::decay_t<decltype(asked)>;
                if constexpr (std::is_same_v<Asked, videohub::Ping>) {
                    Answer(true);
                } else if constexpr (std::is_same_v<Asked, videohub::Refusal>) {
                    Nak(asked.reason);
                } else if (!present) {
                    m_face.m_hub.Counters().CountRefusal(Face::kVideohub, Refusal::kOffline);
                    Nak(std::string(kSwitchOffline));
                } else if constexpr (std::is_same_v<Asked, videohub::DumpRequest>) {
                    // Answer ends the holding, so the block below goes straight out behind the
                    // ACK.
                    Answer(true);
                    Send(Share(videohub::WholeBlock(asked.block, m_face.View(m_address))));
                } else if constexpr (std::is_same_v<Asked, videohub::EmptyDumpRequest>) {
                    Answer(true);
                    Send(Share(videohub::EmptyBlock(asked.header)));
                } else {
                    Apply(asked);
                }
            },
            request);
    }

    void Apply(const videohub::Salvo& salvo) {
        RouteList routes;
        std::uint8_t outputs = 0;
        for (const videohub::Route& route : salvo.routes) {
            // The protocol counts ports from 0, the hub's requests from 1: output 2 from input 0
            // is submitted as the pair 3, 1, and sets bit 2 (value 4) in the mask, which stays
            // 0-based. Repeated outputs stay in the list in their order.
            routes.emplace_back(route.output + 1, route.input + 1);
            outputs |= static_cast<std::uint8_t>(1U << route.output);
        }
        // Taken is the ACK; what the switch makes of it comes later, after the ACK.
        const auto taken = std::make_shared<bool>(false);
        *taken = m_face.m_hub.Submit(
            *m_client.Client(), verb::RoutesInOrder{std::move(routes)},
            [this, outputs, taken](const Outcome& outcome) {
                // A lock taken while the block waited stops what of it was not sent yet.
                const bool stopped = *taken && outcome.kind == Outcome::kLocked;
                // These are the outcomes where a client may show a route that was not made. If a
                // block for outputs 0 and 1 times out after its ACK, the mask is 3 and everyone is
                // sent the known routes of both. Other outcomes need no correction and go to Told.
                if (outcome.kind != Outcome::kRefused && outcome.kind != Outcome::kTimedOut &&
                    !stopped)
                    return Told(outcome);
                Log(Priority::kInfo,
                    m_client.Name() + ": " + outcome.Message(m_face.m_hub.TimeoutMs()));
                // Clients show what they are told: the routes that stand, to every one.
                m_face.PushRoutes(outputs);
            });
        Answer(*taken);
    }

    void Apply(const videohub::Renames& renames) {
        // The hub takes a full set of labels, so the request is laid over a copy of its current
        // ones and unnamed ports keep their text. Ports index the array from 0 here, with no shift
        // by one; if a port is named twice, the last text wins.
        Labels labels = m_face.m_hub.GetLabels();
        std::array<std::string, 4>& named = renames.inputs ? labels.inputs : labels.outputs;
        for (const videohub::Label& label : renames.labels)
            named[static_cast<std::size_t>(label.port)] = label.text;
        Answer(m_face.m_hub.Submit(*m_client.Client(), verb::Labels{std::move(labels)},
                                   [this](const Outcome& outcome) { Told(outcome); }));
    }

    void Apply(const videohub::LockChanges& locks) {
        LockRequest request;
        // Keyed from 1, as with routes: output 3 becomes 4. A second change for the same output
        // replaces the first.
        for (const videohub::LockChange& change : locks.changes)
            request[change.output + 1] = HubAction(change.action);
        Answer(m_face.m_hub.Submit(*m_client.Client(), verb::Locks{std::move(request)},
                                   [this](const Outcome& outcome) { Told(outcome); }));
    }

    // The hub's word on a block it was given: a refusal was the NAK.
    void Told(const Outcome& outcome) const {
        if (outcome.kind != Outcome::kDone)
            Log(Priority::kDebug,
                m_client.Name() + ": " + outcome.Message(m_face.m_hub.TimeoutMs()));
    }

    // A block the face itself refuses.
    void Nak(const std::string& why) {
        Log(Priority::kDebug, m_client.Name() + ": NAK: " + why);
        Answer(false);
    }

    void Answer(bool taken) {
        // Cleared before the Send below, which would otherwise put the answer itself into m_held.
        m_answering = false;
        Send(taken ? AckText() : NakText());
        std::vector<SharedText> held;
        // The swap leaves m_held empty for the next block, and the loop runs over a list that no
        // Send can change.
        held.swap(m_held);
        for (const SharedText& text : held)
            Send(text);
    }

    VideohubFace& m_face;
    TcpClient& m_client;
    std::string m_address;
    videohub::BlockReader m_reader;
    // True from the start of Handle until Answer; while it is set, Send queues instead of sending.
    bool m_answering = false;
    std::vector<SharedText> m_held;
};

// Both snapshots are taken before Listen, so the first OnChange already has something to compare
// with.
VideohubFace::VideohubFace(asio::io_context& io, const tcp::endpoint& endpoint,
                           std::vector<Network> from, Hub& hub)
    : TcpFace(io, Face::kVideohub, endpoint, std::move(from), hub),
      m_present(hub.Connected()),
      m_labels(hub.GetLabels()) {
    m_hub.Listen(Audience::kVideohub, *this);
}

// Done in this destructor because OnChange and the codecs read m_present and m_labels, which are
// gone by the time the base is destroyed.
VideohubFace::~VideohubFace() {
    m_hub.Unlisten(Audience::kVideohub);
    DetachAll();
}

std::unique_ptr<TcpClient::Codec> VideohubFace::NewCodec(TcpClient& client) {
    return std::make_unique<Codec>(*this, client);
}

// Presence and labels come from the face's snapshots, routes and locks from the hub. The viewer
// affects the locks alone.
videohub::RouterView VideohubFace::View(std::string_view viewer) const {
    videohub::RouterView view;
    view.present = m_present;
    view.friendlyName = m_hub.Name();
    view.inputLabels = m_labels.inputs;
    view.outputLabels = m_labels.outputs;
    const session::SwitchState& state = m_hub.Switch();
    std::array<std::optional<std::string>, videohub::kPorts> owners;
    const Locks& locks = m_hub.GetLocks();
    for (std::size_t output = 0; output < owners.size(); ++output) {
        if (state.routes[output])
            view.routes[output] = static_cast<int>(*state.routes[output]);
        // An empty string in the hub's locks means no owner. It is left out because PushRoutes
        // passes an empty viewer, which would otherwise match it as its own lock.
        if (!locks[output].empty())
            owners[output] = locks[output];
    }
    view.locks = videohub::LocksSeenBy(owners, viewer);
    return view;
}

void VideohubFace::SendToAll(const SharedText& text) {
    // A send may drop a client, which leaves the set.
    ForEach<Codec>([&](TcpClient&, Codec& codec) { codec.Send(text); });
}

void VideohubFace::SendToEach(
    const std::function<std::string(const videohub::RouterView& view)>& text) {
    // Built once for every address: the clients of one address read the same.
    std::map<std::string, SharedText> byAddress;
    ForEach<Codec>([&](TcpClient&, Codec& codec) {
        // The lookup inserts an empty entry for a new address, and that is the sign to build its
        // text. Three clients on two addresses cost two texts.
        SharedText& shared = byAddress[codec.Address()];
        if (!shared)
            shared = Share(text(View(codec.Address())));
        codec.Send(shared);
    });
}

void VideohubFace::PushRoutes(std::uint8_t outputs) {
    // Nothing is lost by keeping silent while the switch is away: the dump sent on its return
    // carries all known routes.
    if (!m_present)
        return;
    // Routes read the same for every viewer, so an empty one will do and one text serves all. A
    // mask of 5 tells outputs 0 and 2.
    SendToAll(Share(videohub::RoutingBlock(View({}).routes, outputs)));
}

void VideohubFace::PushLabels() {
    const Labels& labels = m_hub.GetLabels();
    const unsigned inputs = Differing(m_labels.inputs, labels.inputs);
    const unsigned outputs = Differing(m_labels.outputs, labels.outputs);
    // Replaced after the comparison, which needs the old labels, and before the presence check, so
    // that a rename made while the switch is away is in the next dump.
    m_labels = labels;
    if (!m_present)
        return;
    if (inputs != 0)
        SendToAll(
            Share(videohub::LabelsBlock(videohub::BlockId::kInputLabels, m_labels.inputs, inputs)));
    if (outputs != 0)
        SendToAll(Share(
            videohub::LabelsBlock(videohub::BlockId::kOutputLabels, m_labels.outputs, outputs)));
}

void VideohubFace::OnChange(const Change& change) {
    switch (change.kind) {
        case ChangeKind::kRoutes:
            PushRoutes(change.outputs);
            break;
        case ChangeKind::kLabels:
            PushLabels();
            break;
        case ChangeKind::kLocks:
            if (m_present)
                SendToEach([&change](const videohub::RouterView& view) {
                    return videohub::LocksBlock(view.locks, change.outputs);
                });
            break;
        case ChangeKind::kConnection:
            // A notice that leaves the connection state as it was would otherwise send every
            // client a full dump again.
            if (m_hub.Connected() == m_present)
                break;
            // Both are set before the dump, as View reads them: with the old flag, a returning
            // switch would be told as absent.
            m_present = m_hub.Connected();
            m_labels = m_hub.GetLabels();
            // Back: every block again, as a client that reconnects would have it; gone: the
            // device block alone says so.
            SendToEach([](const videohub::RouterView& view) { return videohub::StateDump(view); });
            break;
        // No block this router sends shows scenes or schedules, so clients have nothing to be
        // told.
        case ChangeKind::kScenes:
        case ChangeKind::kSchedules:
            break;
    }
}

}  // namespace service
