/*
 * Speaks the Videohub router protocol to TCP clients on behalf of the hub. A client first gets a
 * dump of the whole state; after that its bytes are cut into blocks, each block becomes a request,
 * and each request is answered with one ACK or NAK. Changes come the other way, through OnChange,
 * which sends the affected blocks to the connected clients. The face keeps its own copy of the
 * labels and of whether the switch is present, so it can tell what changed since it last told
 * them. The code uses no locks and expects to run on the one loop.
 */
#include "service/VideohubFace.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "service/Json.h"
#include "service/Locks.h"
#include "service/Log.h"
#include "service/StateStore.h"
#include "service/VideohubReader.h"
#include "service/VideohubRequests.h"

namespace service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadChunk = 4096;

// Built once and shared, so an answer costs no new string.
const SharedText& AckText() {
    static const SharedText text = Share(std::string(videohub::kAck));
    return text;
}

const SharedText& NakText() {
    static const SharedText text = Share(std::string(videohub::kNak));
    return text;
}

// Anything other than unlock and force ends up as a plain lock, the action that takes nothing away
// from another owner by force.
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
    // Bit 0 stands for the first port. From {A, B, C, D} to {A, X, C, Y} ports 1 and 3 differ,
    // which gives 2 + 8 = 10.
    unsigned ports = 0;
    for (std::size_t port = 0; port < now.size(); ++port) {
        if (before[port] != now[port])
            ports |= 1U << port;
    }
    return ports;
}

}  // namespace

// One connection. Its pending handlers own it through shared pointers, while the face knows it
// only by a plain pointer that Detach removes. Close and Detach are separate because a closed
// client still has cancelled handlers to run, and the face may be gone by then.
class RouterClient : public std::enable_shared_from_this<RouterClient> {
public:
    RouterClient(VideohubFace& face, tcp::socket socket, TcpListener::Slot slot)
        : m_face(&face),
          m_socket(std::move(socket)),
          m_slot(std::move(slot)),
          m_address(m_slot.Peer().to_string()),
          m_writer(m_socket, kMaxUnsentRouterBytes,
                   [this](const boost::system::error_code&) { Close(); }) {
        // With the error argument a peer that has already left gives port 0 instead of an
        // exception.
        boost::system::error_code error;
        const tcp::endpoint peer = m_socket.remote_endpoint(error);
        m_name = "videohub " + m_address + ":" + std::to_string(peer.port());
        // The protocol's own rule: a lock belongs to the client's IP address.
        m_client = face.m_hub.Join("videohub " + m_address, m_address);
        m_face->m_clients.Add(this);
    }
    ~RouterClient() { Detach(); }

    // The face goes before the last handler that holds this client: nothing of the face is
    // touched after this.
    void Detach() {
        if (m_face == nullptr)
            return;
        m_face->m_clients.Remove(this);
        m_face = nullptr;
        m_client.reset();
    }

    // Not part of the constructor, because Send and Read need shared_from_this. The dump is queued
    // before the first read, so it precedes every answer.
    void Start() {
        Send(Share(videohub::ConnectDump(m_face->View(m_address))));
        Read();
    }

    // Can be called again without harm from the cancelled read. m_face stays set, so a closed
    // client remains in the face's set until Detach; m_client is null from here on, which Take
    // checks before each block.
    void Close() {
        boost::system::error_code ignored;
        m_socket.close(ignored);
        m_slot.Release();
        // Its waiting blocks go with it, unsent.
        m_client.reset();
    }

    // While one of its own blocks is being answered, what the block changed is told after the
    // answer, as the answer came first.
    void Send(const SharedText& text) {
        // A closed client swallows the text, so callers may go on sending without asking first.
        if (!m_socket.is_open())
            return;
        if (m_answering) {
            m_held.push_back(text);
            return;
        }
        if (!m_writer.Send(text, shared_from_this())) {
            Log(Priority::kInfo, m_name + " stopped reading and was dropped");
            if (m_face != nullptr)
                m_face->m_hub.Counters().CountDropped("videohub");
            Close();
        }
    }

    const std::string& Address() const { return m_address; }
    const asio::ip::address& Peer() const { return m_slot.Peer(); }
    bool Open() const { return m_socket.is_open(); }
    Clock::time_point LastHeard() const { return m_lastHeard; }

private:
    void Read() {
        // The buffer is a member and the handler holds `self`, so both outlive the read. The next
        // read starts only after Take has returned, so the view passed to it stays valid.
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
        // Any bytes count as a sign of life, even an unfinished block; MakeRoom goes by this time.
        m_lastHeard = Clock::now();
        const std::vector<videohub::Block> blocks = m_reader.Feed(bytes);
        // Tested before the loop, so no block that arrived in the same bytes as an HTTP request is
        // carried out.
        if (m_reader.HttpRequest()) {
            Log(Priority::kWarning, m_name + " spoke HTTP (a web page's request?) and was dropped");
            return Close();
        }
        for (const videohub::Block& block : blocks) {
            // Answering an earlier block may have closed this client, and the blocks after it are
            // then left undone.
            if (m_face == nullptr || !m_client)
                return;
            Handle(videohub::ReadRequest(block));
        }
    }

    // Every branch must end in one Answer, directly or through Refuse: until then m_answering
    // makes Send hold everything back, and without it the client would hear nothing more.
    void Handle(const videohub::Request& request) {
        m_answering = true;
        // The state clients were last told of, which changes only in OnChange, so the answers
        // agree with the blocks they have seen.
        const bool present = m_face->m_present;
        std::visit(
            [&](const auto& asked) {
                using Asked = std::decay_t<decltype(asked)>;
                // Ping and Refusal are settled before the offline test: a client can ping while
                // the switch is away, and a malformed block gets its own reason. These branches
                // also discard the rest for their types, so Apply needs no overload for them.
                if constexpr (std::is_same_v<Asked, videohub::Ping>) {
                    Answer(true);
                } else if constexpr (std::is_same_v<Asked, videohub::Refusal>) {
                    Refuse(asked.reason);
                } else if (!present) {
                    m_face->m_hub.Counters().CountRefusal("videohub", Refusal::kOffline);
                    Refuse("the switch is offline");
                } else if constexpr (std::is_same_v<Asked, videohub::DumpRequest>) {
                    // Answer ends the holding back, so the block goes out right behind the ACK.
                    Answer(true);
                    Send(Share(videohub::WholeBlock(asked.block, m_face->View(m_address))));
                } else if constexpr (std::is_same_v<Asked, videohub::EmptyDumpRequest>) {
                    Answer(true);
                    Send(Share(videohub::EmptyBlock(asked.header)));
                } else {
                    Apply(asked);
                }
            },
            request);
    }

    // Passes the routes to the hub and answers without waiting for the switch: an ACK means the
    // request was taken, not that it is done. If the switch fails it later, the clients are sent
    // the routes that really stand.
    void Apply(const videohub::Salvo& salvo) {
        RouteList routes;
        std::uint8_t outputs = 0;
        for (const videohub::Route& route : salvo.routes) {
            // The protocol counts ports from 0 and the hub from 1, while the mask stays at 0.
            // Output 2 from input 0 becomes the route (3, 1) and sets bit 2, value 4.
            routes.emplace_back(route.output + 1, route.input + 1);
            outputs |= static_cast<std::uint8_t>(1U << route.output);
        }
        // A refusal given at once is the NAK; an outcome that comes later is the switch's.
        struct Taking {
            bool inCall = true;
            std::optional<Outcome> atOnce;
        };
        // On the heap and shared, because the callback may run long after this function has
        // returned.
        const auto taking = std::make_shared<Taking>();
        // A weak pointer, so a request still waiting in the hub does not keep a finished client
        // alive.
        std::weak_ptr<RouterClient> weak = weak_from_this();
        m_face->m_hub.SetRoutesInOrder(
            *m_client, routes, [weak, taking, outputs](const Outcome& outcome) {
                // Called back from inside SetRoutesInOrder: the outcome is only noted, and the
                // code after the call turns it into the answer, so one block never gets two.
                if (taking->inCall) {
                    taking->atOnce = outcome;
                    return;
                }
                const std::shared_ptr<RouterClient> self = weak.lock();
                if (!self || self->m_face == nullptr)
                    return;
                // The ACK has long been sent, so the failure cannot be a NAK any more. Other
                // outcomes need nothing here.
                if (outcome.kind == Outcome::kRefused || outcome.kind == Outcome::kTimedOut) {
                    Log(Priority::kInfo,
                        self->m_name + ": " + outcome.Message(self->m_face->m_hub.TimeoutMs()));
                    // Clients show what they are told: the routes that stand, to every one.
                    self->m_face->PushRoutes(outputs);
                }
            });
        // From now on the callback is a late one. No outcome yet, or an immediate kDone, is an
        // ACK; any other immediate outcome is a NAK.
        taking->inCall = false;
        if (taking->atOnce && taking->atOnce->kind != Outcome::kDone)
            return Refuse(taking->atOnce->Message(m_face->m_hub.TimeoutMs()));
        Answer(true);
    }

    // The hub takes whole sets of labels, so this changes a copy of the current ones. Renaming
    // input 1 to X in {A, B, C, D} submits {A, X, C, D} with the outputs untouched. If a block
    // names a port twice, the last text wins.
    void Apply(const videohub::Renames& renames) {
        Labels labels = m_face->m_hub.GetLabels();
        std::array<std::string, 4>& named = renames.inputs ? labels.inputs : labels.outputs;
        for (const videohub::Label& label : renames.labels)
            named[static_cast<std::size_t>(label.port)] = label.text;
        try {
            m_face->m_hub.SetLabels(*m_client, labels);
        } catch (const BadInput& error) {
            return Refuse(error.what());
        } catch (const StoreError& error) {
            // A failed write is trouble on this machine and is logged as a warning; a label the
            // hub refuses is the client's matter and shows only in Refuse's debug line.
            Log(Priority::kWarning, m_name + ": " + error.what());
            return Refuse(error.what());
        }
        Answer(true);
    }

    // Outputs go from counting at 0 to the hub's counting at 1. Two changes for one output leave
    // only the later, as the request is keyed by output.
    void Apply(const videohub::LockChanges& locks) {
        LockRequest request;
        for (const videohub::LockChange& change : locks.changes)
            request[change.output + 1] = HubAction(change.action);
        try {
            m_face->m_hub.SetLocks(*m_client, request);
        } catch (const LockRefused& error) {
            return Refuse(error.what());
        } catch (const StoreError& error) {
            Log(Priority::kWarning, m_name + ": " + error.what());
            return Refuse(error.what());
        }
        Answer(true);
    }

    // The protocol's NAK carries no reason, so the log is the only place where it can be found.
    void Refuse(const std::string& why) {
        Log(Priority::kDebug, m_name + ": NAK: " + why);
        Answer(false);
    }

    void Answer(bool taken) {
        // Cleared first, or Send would put the answer itself among the held texts. After a rename,
        // for example, the client reads the ACK and then the labels block that was held.
        m_answering = false;
        Send(taken ? AckText() : NakText());
        std::vector<SharedText> held;
        // Swapped out so that m_held is empty for the next block. If a send closes the client, the
        // remaining ones return at once.
        held.swap(m_held);
        for (const SharedText& text : held)
            Send(text);
    }

    VideohubFace* m_face;
    tcp::socket m_socket;
    // The order of declaration matters: m_address is initialised from m_slot, and m_writer works
    // on m_socket.
    TcpListener::Slot m_slot;
    std::string m_address;
    std::string m_name;
    std::unique_ptr<HubClient> m_client;
    BoundedWriter m_writer;
    std::array<char, kReadChunk> m_buffer{};
    videohub::BlockReader m_reader;
    bool m_answering = false;
    std::vector<SharedText> m_held;
    // Starts at the time of connecting, so a client that has just arrived does not count as quiet.
    Clock::time_point m_lastHeard = Clock::now();
};

// Takes the hub's state as the starting point for later comparisons. The listener's callbacks use
// the face, but it accepts nobody until Start.
VideohubFace::VideohubFace(asio::io_context& io, const tcp::endpoint& endpoint,
                           std::vector<Network> from, Hub& hub)
    : m_hub(hub),
      m_listener(
          io, "videohub", endpoint, {false, std::move(from), "--videohub-from"}, kVideohubLimits,
          [this](tcp::socket socket, TcpListener::Slot slot) {
              std::make_shared<RouterClient>(*this, std::move(socket), std::move(slot))->Start();
          },
          [this](const asio::ip::address& peer, bool sameAddress) {
              return MakeRoom(peer, sameAddress);
          }),
      m_present(hub.Connected()),
      m_labels(hub.GetLabels()) {
    m_hub.Listen(Audience::kVideohub, *this);
    m_listener.CountRefusals([&hub](Refusal why) { hub.Counters().CountRefusal("videohub", why); });
}

VideohubFace::~VideohubFace() {
    // Off the hub first, so that no change reaches the face while its clients are being taken
    // down. They are detached as well as closed, because handlers still in the loop may outlive
    // the face.
    m_hub.Unlisten(Audience::kVideohub);
    m_clients.CloseAndDetachAll();
}

void VideohubFace::Start() {
    m_listener.Start();
}

void VideohubFace::StopListening() {
    m_listener.Stop();
}

// Closes without detaching: the face still exists while the cancelled handlers run out.
void VideohubFace::Stop() {
    StopListening();
    m_clients.CloseAll();
}

// Quiet means nothing received: a client that only listens to updates counts as quiet however much
// is sent to it. False leaves everyone connected.
bool VideohubFace::MakeRoom(const asio::ip::address& peer, bool sameAddress) {
    RouterClient* quietest = m_clients.Quietest(
        peer, sameAddress, Clock::now() - kRouterQuietBeforeMakingRoom,
        [](const RouterClient& client) { return std::optional(client.LastHeard()); });
    if (quietest == nullptr)
        return false;
    Log(Priority::kInfo, "videohub: closed a client of " + quietest->Address() +
                             " that had said nothing the longest, to make room for " +
                             peer.to_string());
    quietest->Close();
    return true;
}

// The state as one address sees it; only the locks depend on `viewer`. Labels come from m_labels
// and not from the hub, so a dump matches what was last announced. A route that is not known stays
// unset, and an empty owner in the hub's list means the output is not locked.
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
        if (!locks[output].empty())
            owners[output] = locks[output];
    }
    view.locks = videohub::LocksSeenBy(owners, viewer);
    return view;
}

void VideohubFace::SendToAll(const SharedText& text) {
    // A send may drop a client, which leaves the set.
    m_clients.ForEach([&](RouterClient& client) { client.Send(text); });
}

// For texts that depend on who reads them, as locks do. Three clients from two addresses cost two
// texts: the first client of an address builds it and the next one finds it in the map.
void VideohubFace::SendToEach(
    const std::function<std::string(const videohub::RouterView& view)>& text) {
    // Built once for every address: the clients of one address read the same.
    std::map<std::string, SharedText> byAddress;
    m_clients.ForEach([&](RouterClient& client) {
        SharedText& shared = byAddress[client.Address()];
        if (!shared)
            shared = Share(text(View(client.Address())));
        client.Send(shared);
    });
}

// Bit 0 of `outputs` is the first output. While the switch is away nothing is sent; its return
// brings a full dump.
void VideohubFace::PushRoutes(std::uint8_t outputs) {
    if (!m_present)
        return;
    // Routes look the same to everyone, so no viewer is given and one text serves all clients.
    SendToAll(Share(videohub::RoutingBlock(View({}).routes, outputs)));
}

void VideohubFace::PushLabels() {
    const Labels& labels = m_hub.GetLabels();
    // Compared before m_labels is overwritten, as the old copy is what the clients know. Only
    // ports that differ are sent, and a side without changes gets no block.
    const unsigned inputs = Differing(m_labels.inputs, labels.inputs);
    const unsigned outputs = Differing(m_labels.outputs, labels.outputs);
    // Updated even while the switch is away, so View never works with old names.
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

// Called by the hub for each change. Routes and labels look alike to all clients, but locks are
// built per address, because a client must see whether a lock is its own.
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
            // A report that does not change the presence is ignored, which spares the clients a
            // second full dump.
            if (m_hub.Connected() == m_present)
                break;
            // Both copies are renewed before sending, since View builds the dump from them.
            m_present = m_hub.Connected();
            m_labels = m_hub.GetLabels();
            // Back: every block again, as a client that reconnects would have it; gone: the
            // device block alone says so.
            SendToEach([](const videohub::RouterView& view) { return videohub::StateDump(view); });
            break;
        // This protocol face has nothing to tell its clients about scenes.
        case ChangeKind::kScenes:
            break;
    }
}

}  // namespace service
