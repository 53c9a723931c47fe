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
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "edid/PortEdidConfig.h"
#include "service/hub/Change.h"
#include "service/hub/ClientAccess.h"
#include "service/hub/Face.h"
#include "service/state/Labels.h"
#include "service/state/Locks.h"
#include "service/base/LogThrottle.h"
#include "service/base/LoopClock.h"
#include "service/hub/Metrics.h"
#include "service/hub/Outcome.h"
#include "service/hub/Request.h"
#include "service/state/RouteSet.h"
#include "service/state/StateStore.h"
#include "service/hub/SwitchLink.h"
#include "service/schedule/Timetable.h"
#include "service/schedule/Zone.h"

namespace service {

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

    // "line 127.0.0.1:51234", "api 10.0.0.7 wall-12", "mqtt": who made what it asks for, with
    // the name of the token it came with.
    const std::string& Name() const { return m_name; }
    // Who holds the locks this client takes: its IP address on a TCP face, "mqtt" for MQTT.
    const std::string& Owner() const { return m_owner; }
    // nullopt for the service's own polls.
    std::optional<service::Face> Face() const { return m_face; }
    // An HTTP connection carries requests of the page or of another program, or streams events:
    // the face says which for the requests that follow.
    void SetFace(service::Face face);
    // What it may do: everything until told otherwise. An HTTP connection says it for each
    // request, by the token that request carries.
    const ClientAccess& Access() const { return m_access; }
    void SetAccess(ClientAccess access);
    // The client behind a trusted proxy is known by its own address, as owner and in names.
    void SetAddress(const std::string& address);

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
        // The outputs it touches as a lock sees them, held against the locks at every command.
        std::uint8_t outputs = 0;
        // When its next command was due: taken, then when the one before was done. It is
        // answered within the time-out of then, the time it waits included.
        Timer::TimePoint due{};
    };

    HubClient(Hub& hub, std::optional<service::Face> face, std::string who, std::string owner);

    Hub* m_hub;
    std::optional<service::Face> m_face;
    std::string m_who;      // after the face in the name: "127.0.0.1:51234"
    ClientAccess m_access;  // before the name, which says its token
    std::string m_name;
    std::string m_owner;
    // Answers the hub has posted find the client gone when this is.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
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
    // The schedules' time zone; none: UTC.
    std::optional<schedule::Zone> zone = std::nullopt;
    std::string area{};  // where the switch is; empty: not said
};

class Hub : private SwitchLink::Observer {
public:
    using Finished = std::function<void(const Outcome& outcome)>;

    // Answers are posted to `io`; time and timers come from `clock`.
    Hub(boost::asio::io_context& io, LoopClock& clock, HubOptions options, SwitchLink& link,
        StateStore& store);
    ~Hub() override;
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Starts polling; Stop ends it and refuses every request after it.
    void Start();
    void Stop();

    // A client of `face`, named by the face and `who` ("127.0.0.1:51234", or none); `owner` is
    // who holds the locks it takes, its name when none is given.
    std::unique_ptr<HubClient> Join(Face face, std::string who = {}, std::string owner = {});
    // A client of the service's own, named `name` ("schedule NAME") and holding its locks as it.
    std::unique_ptr<HubClient> JoinOwn(std::string name);
    void Listen(Audience audience, ChangeListener& listener);
    void Unlisten(Audience audience);

    // The one way in: every request of every client. `finished` is told how it ended exactly
    // once, from the loop, after Submit has returned, unless the client goes first; no
    // exception comes out. True when the hub took it (queued for the switch, or the change
    // made), false when it refused it at once (and `finished` is told why).
    bool Submit(HubClient& client, const Request& request, Finished finished);

    const std::string& Name() const { return m_options.name; }
    const std::string& Area() const { return m_options.area; }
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
    const schedule::Timetable& GetSchedules() const { return m_store.GetSchedules(); }
    const schedule::Zone& TimeZone() const { return m_zone; }
    // The wall clock, in the schedules' whole seconds.
    schedule::Instant WallNow() const;
    // GET /api/v1/schedules and the schedules event: {"zone": ..., "schedules": {...}}.
    Json::Value SchedulesJson() const;
    // The runs' records of `schedules` kept, as the runner has them now, and told of; false
    // (logged) when they could not be written.
    bool KeepScheduleRecords(const schedule::Timetable& schedules);
    // The scene `name` names, or nullptr with the refusal that says why there is none (a name no
    // scene can have, or none of that name).
    const RouteSet* FindScene(const std::string& name, Outcome& refusal) const;

    // Nothing (kDone) when `client` may do `action` on the outputs `touched`; else the
    // kNotAllowed refusal. Every verb is held against it when it is submitted; a face asks it
    // only for what does not go through Submit (what it reads).
    Outcome Permit(const HubClient& client, access::Action action,
                   access::OutputBits touched = 0) const;

    // The loop's clock, for the faces' own times.
    LoopClock& Clock() const { return m_clock; }
    // What the faces count of their own; the hub counts commands and reconnects.
    Metrics& Counters() { return m_metrics; }
    // GET /metrics: the counters with what the service is now.
    std::string MetricsText() const;

private:
    friend class HubClient;
    struct Verb;
    static const std::array<Verb, std::variant_size_v<Request>> kVerbs;
    // The commands of a verb that routes.
    static std::vector<HubClient::Command> RouteCommands(const Hub& hub, const Request& request);
    struct TicketOwner {
        HubClient* client;  // nullptr once it went
        std::string by;
        session::RequestKind kind;
        Timer::TimePoint submitted;
    };

    // The changes of the verbs that write the state: each stores first and tells of the
    // change; the outcome says whether it was made.
    Outcome ChangeLabels(HubClient& client, const Request& request);
    Outcome ChangeScene(HubClient& client, const Request& request);
    Outcome RemoveScene(HubClient& client, const Request& request);
    Outcome ChangeLocks(HubClient& client, const Request& request);
    Outcome ChangeSchedule(HubClient& client, const Request& request);
    Outcome RemoveSchedule(HubClient& client, const Request& request);
    // Writes with `write`, telling of `change` when it worked; a failed write is the outcome.
    template <class Write>
    Outcome Stored(Write write, const Change& change);

    // Posts `outcome` to `finished`, for the client while it is there.
    void Answer(const HubClient& client, Finished finished, Outcome outcome);
    // False, with the job told why, when it cannot be queued.
    bool Enqueue(HubClient& client, HubClient::Job job);
    // Hands the client's next command to the line, when it has one and none is there; a job
    // that cannot go is told so, one that an output's lock now holds back among them.
    void Pump(HubClient& client);
    // Ends the jobs that wait behind their client's own whose time ran out; arms the timer for
    // the next one.
    void ExpireWaiting();
    void ArmWaiting();
    // Takes back what is queued with the line, not yet sent, that a lock just taken stops.
    void HoldBackLocked();
    void Leave(HubClient& client);
    void Advance(const session::Event& event);
    void Broadcast(const Change& change);
    // Tells of the connection when it changed.
    void NoteConnection();
    void ArmPoll();
    // Ends a job that never went to the line.
    void EndUnsent(const HubClient& client, HubClient::Job& job, Outcome::Kind kind,
                   std::string why);
    // How a job ends at its next command, with what of it was done before.
    static Outcome Ending(const HubClient::Job& job, Outcome::Kind kind);
    // Why `owner` may not route the outputs of `outputs` (a bit each), or "".
    std::string LockProblem(std::string_view owner, std::uint8_t outputs) const;

    // SwitchLink::Observer
    void OnSwitchEvent(const session::Event& event) override;
    void OnLineChanged(bool up, const std::string& why) override;

    boost::asio::io_context& m_io;
    HubOptions m_options;
    SwitchLink& m_link;
    StateStore& m_store;
    LoopClock& m_clock;
    schedule::Zone m_zone;
    std::unique_ptr<Timer> m_pollTimer;
    // When a job that waits behind its client's own runs out of time.
    std::unique_ptr<Timer> m_waitTimer;
    LogThrottle m_strangeReplyLog;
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
