// The one way in and out of korvexd: every face (HTTP and the page, the line share, MQTT, the
// router protocol) is a client of the hub, and only the hub talks to the line. The hub checks
// what every face must respect before anything is queued, keeps each client to a bound of
// waiting requests and to its turn, and tells every face of every change in one fixed order.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "edid/PortEdidConfig.h"
#include "service/Change.h"
#include "service/Labels.h"
#include "service/Locks.h"
#include "service/LoopClock.h"
#include "service/Metrics.h"
#include "service/Outcome.h"
#include "service/RouteSet.h"
#include "service/StateStore.h"
#include "service/SwitchLink.h"

namespace service {

// Routes as output, input pairs in the order they are to be sent.
using RouteList = std::vector<std::pair<int, int>>;

// Requests a client may have waiting besides the one in progress.
inline constexpr std::size_t kMaxWaitingRequests = 16;

class Hub;

// One client of the hub: a TCP connection of a face, MQTT as a whole, or the service's own
// polling. It goes with its waiting requests: they are never sent.
class HubClient {
public:
    ~HubClient();
    HubClient(const HubClient&) = delete;
    HubClient& operator=(const HubClient&) = delete;

    // "line 127.0.0.1:51234", "api 10.0.0.7", "mqtt": who made what it asks for.
    const std::string& Name() const { return m_name; }
    // Who holds the locks this client takes: its IP address on a TCP face, "mqtt" for MQTT.
    const std::string& Owner() const { return m_owner; }
    // An HTTP connection carries requests of the page or of another program: the name says
    // which for the requests that follow.
    void Rename(std::string name) { m_name = std::move(name); }

private:
    friend class Hub;
    using Finished = std::function<void(const Outcome& outcome)>;
    struct Command {
        session::Request request;
        std::string what;  // "route 2 3"
    };
    // What the face takes as one request: one or more commands, each after the one before is
    // done; the first failure ends it.
    struct Job {
        std::string by;
        std::vector<Command> commands;
        std::size_t next = 0;
        Finished finished;
    };

    HubClient(Hub& hub, std::string name, std::string owner);

    Hub* m_hub;
    std::string m_name;
    std::string m_owner;
    std::deque<Job> m_jobs;
    // The command of the job in progress while it is with the line; 0 otherwise.
    session::Ticket m_ticket = 0;
};

struct HubOptions {
    std::string name;  // the switch's name
    std::chrono::milliseconds timeout{2000};
    // Idle time after which the routes are read (0: never); also how often a switch that is not
    // answering is asked again.
    std::chrono::milliseconds poll{10'000};
};

class Hub : private SwitchLink::Observer {
public:
    using Finished = std::function<void(const Outcome& outcome)>;

    Hub(LoopClock& clock, HubOptions options, SwitchLink& link, StateStore& store);
    ~Hub() override;
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Starts polling; Stop ends it and refuses every request after it.
    void Start();
    void Stop();

    // `owner` is who holds the locks it takes; its name when none is given.
    std::unique_ptr<HubClient> Join(std::string name, std::string owner = {});
    void Listen(Audience audience, ChangeListener& listener);
    void Unlisten(Audience audience);

    // Requests for the switch. `finished` is called exactly once, from the loop, perhaps before
    // the call returns (a request refused at once), and never after the client went.
    // Routes each output of `routes` in output order, each once the one before is acknowledged;
    // refused whole (kLocked) when one of them is locked by another owner.
    void SetRoutes(HubClient& client, const RouteSet& routes, Finished finished);
    // The same, in the order given (a router panel's salvo): outputs and inputs 1..4.
    void SetRoutesInOrder(HubClient& client, const RouteList& routes, Finished finished);
    void ReadRoutes(HubClient& client, Finished finished);
    // An input's (0..3) settings, read from the switch into its state.
    void ReadEdid(HubClient& client, int input, Finished finished);
    void ApplyEdid(HubClient& client, int input, const PortEdidConfig& config, Finished finished);
    // A command as another program wrote it, sent as it was written; `finished` has the reply.
    // A route to an output locked by another owner is refused (kLocked) and not sent.
    void Forward(HubClient& client, session::Request request, Finished finished);

    // Changes without the switch: each stores first and tells of the change. Throw BadInput
    // (what is refused, and why) or StoreError (nothing changed).
    void SetLabels(HubClient& client, const Labels& labels);
    void PutScene(HubClient& client, const std::string& name, const RouteSet& routes);
    // False when there was no such scene.
    bool DeleteScene(HubClient& client, const std::string& name);
    // Locks, unlocks or forces open outputs for the client's owner, all or nothing. Throws
    // LockRefused (a lock held by another owner, which only "force" opens) or StoreError.
    void SetLocks(HubClient& client, const LockRequest& request);

    const std::string& Name() const { return m_options.name; }
    int TimeoutMs() const { return static_cast<int>(m_options.timeout.count()); }
    const session::SwitchState& Switch() const { return m_link.State(); }
    // The line is up and the switch has answered since, and still answers.
    bool Connected() const;
    // Why it is not connected: the line's trouble, or that the switch does not answer; "" when
    // it is.
    std::string Reason() const;
    const Labels& GetLabels() const { return m_store.GetLabels(); }
    const Scenes& GetScenes() const { return m_store.GetScenes(); }
    const Locks& GetLocks() const { return m_store.GetLocks(); }

    // What the faces count of their own; the hub counts commands and reconnects.
    Metrics& Counters() { return m_metrics; }
    // GET /metrics: the counters with what the service is now.
    std::string MetricsText() const;

private:
    friend class HubClient;
    struct TicketOwner {
        HubClient* client;  // nullptr once it went
        std::string by;
        session::RequestKind kind;
        Timer::TimePoint submitted;
    };

    void Enqueue(HubClient& client, HubClient::Job job);
    // Hands the client's next command to the line, when it has one and none is there; then
    // tells `finished` of `outcome` (a job that just ended), and then of every job refused here,
    // in order.
    void Pump(HubClient& client, Finished finished = {}, const Outcome& outcome = {});
    void Leave(HubClient& client);
    void Advance(const session::Event& event);
    void Broadcast(const Change& change);
    // Tells of the connection when it changed.
    void NoteConnection();
    void ArmPoll();
    void Refuse(HubClient::Job& job, Outcome::Kind kind, std::string why);
    // Why `owner` may not route the outputs of `outputs` (a bit each), or "".
    std::string LockProblem(std::string_view owner, std::uint8_t outputs) const;

    // SwitchLink::Observer
    void OnSwitchEvent(const session::Event& event) override;
    void OnLineChanged(bool up, const std::string& why) override;

    HubOptions m_options;
    SwitchLink& m_link;
    StateStore& m_store;
    LoopClock& m_clock;
    std::unique_ptr<Timer> m_pollTimer;
    std::set<HubClient*> m_clients;
    std::unique_ptr<HubClient> m_poller;
    Metrics m_metrics;
    std::map<session::Ticket, TicketOwner> m_tickets;
    std::array<ChangeListener*, static_cast<std::size_t>(Audience::kCount)> m_listeners{};
    Timer::TimePoint m_lastSubmit{};
    // Who made the write that timed out last: what the read after it finds was theirs.
    std::string m_unansweredBy;
    // Why the line is down, when it is.
    std::string m_lineReason;
    bool m_answered = false;  // since the line came up
    bool m_wasUp = false;     // the line has been open before
    // What the faces were told of the connection last.
    bool m_toldConnected = false;
    bool m_stopped = false;
};

}  // namespace service
