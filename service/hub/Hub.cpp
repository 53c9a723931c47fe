/*
 * Carries out clients' requests to one switch and keeps the labels, scenes, locks and schedules
 * they share. A request enters at Submit, which looks up its verb in a table, holds it against the
 * client's access, the verb's own check and the locks, and then either queues its commands or
 * stores a change at once. Each client has its own queue with at most one command at the link;
 * Pump hands over the next, and Advance moves on when the link reports how it ended. Results reach
 * the asker through a posted callback, while listeners hear of changed state through Broadcast.
 */
#include "service/hub/Hub.h"

#include <boost/asio/post.hpp>
#include <utility>

#include "service/base/Json.h"
#include "service/base/Log.h"
#include "service/schedule/Document.h"
#include "session/Session.h"

namespace service {
namespace {

// Asked again this often while the switch does not answer, when no poll period is given.
constexpr std::chrono::seconds kProbe{10};
// A line that garbles replies may do so without end.
constexpr std::chrono::seconds kStrangeReplyPeriod{60};

constexpr std::string_view kFrontPanel = "front panel";
constexpr std::string_view kPoll = "poll";

// ForwardNeeds uses this to pick the action a role must allow, and Advance uses it to remember who
// sent a write that got no answer.
bool IsWrite(session::RequestKind kind) {
    return kind == session::RequestKind::kRoute || kind == session::RequestKind::kApplyEdid;
}

// A command that ran out before it was sent and one that got no answer look the same to the
// client. Kinds without a case count as done, so a new kind of failure needs a case here.
Outcome::Kind OutcomeOf(session::EventKind kind) {
    switch (kind) {
        case session::EventKind::kRefused:
            return Outcome::kRefused;
        case session::EventKind::kTimedOut:
        case session::EventKind::kExpired:
            return Outcome::kTimedOut;
        case session::EventKind::kOffline:
            return Outcome::kOffline;
        default:
            return Outcome::kDone;
    }
}

}  // namespace

namespace {

// A client without a face but with a name is called just that, and a token's name is not added.
// With neither it is "poll". With a face the parts are joined by spaces: the face's name, then
// who, then the token's name.
std::string NameOf(std::optional<Face> face, const std::string& who, const ClientAccess& access) {
    if (!face && !who.empty())
        return who;  // the service's own client
    std::string name(face ? FaceName(*face) : kPoll);
    if (!who.empty())
        name += " " + who;
    // A read-only network's clients change nothing: only a token's name says who.
    if (access.digest)
        name += " " + access.name;
    return name;
}

}  // namespace

// Members are initialised in the order the class declares them, so m_face, m_who and m_access must
// be declared before m_name, and m_name before m_owner, which falls back on it. Entering the
// client in the hub's set is left to whoever creates it.
HubClient::HubClient(Hub& hub, std::optional<service::Face> face, std::string who,
                     std::string owner)
    : m_hub(&hub),
      m_face(face),
      m_who(std::move(who)),
      m_name(NameOf(m_face, m_who, m_access)),
      m_owner(owner.empty() ? m_name : std::move(owner)) {}

// The owner is left as it was, so locks this client holds stay its own although its name changes.
// Requests already queued keep the name they were submitted under.
void HubClient::SetFace(service::Face face) {
    m_face = face;
    m_name = NameOf(m_face, m_who, m_access);
}

void HubClient::SetAccess(ClientAccess access) {
    m_access = std::move(access);
    m_name = NameOf(m_face, m_who, m_access);
}

// Changes the owner too, unlike the other setters: locks taken under the former owner string then
// count as somebody else's for this client.
void HubClient::SetAddress(const std::string& address) {
    m_who = address;
    m_owner = address;
    m_name = NameOf(m_face, m_who, m_access);
}

// The pointer is null when the hub was destroyed first, and then there is nothing left to sign off
// from.
HubClient::~HubClient() {
    if (m_hub != nullptr)
        m_hub->Leave(*this);
}

// The zone is read from m_options, not from the parameter, which has been moved from by then; so
// m_options must be declared before m_zone.
Hub::Hub(boost::asio::io_context& io, LoopClock& clock, HubOptions options, SwitchLink& link,
         StateStore& store)
    : m_io(io),
      m_options(std::move(options)),
      m_link(link),
      m_store(store),
      m_clock(clock),
      m_zone(m_options.zone.value_or(schedule::Zone::Named("UTC"))),
      m_pollTimer(clock.NewTimer()),
      m_waitTimer(clock.NewTimer()),
      m_strangeReplyLog(kStrangeReplyPeriod),
      m_lineReason("the line to the switch is not open yet") {
    // The poller is a client like the others, with a queue and time-outs of its own, so it has to
    // be in m_clients for the loops there to reach it. It is in place before the link gets an
    // observer to call.
    m_poller.reset(new HubClient(*this, std::nullopt, {}, {}));
    m_clients.insert(m_poller.get());
    m_link.SetObserver(this);
    // Labels kept from before the rules of today are kept; they are only refused when set.
    if (const std::string why = LabelsProblem(m_store.GetLabels()); !why.empty())
        Log(Priority::kWarning,
            "the labels kept from before do not all work everywhere: " + why + "; set them again");
}

Hub::~Hub() {
    m_link.SetObserver(nullptr);
    // Its destructor calls Leave, which still needs m_clients and the link, so it goes before the
    // members do. The clients left after it belong to others and may outlive the hub; clearing
    // their pointer keeps their destructors from calling into it.
    m_poller.reset();
    for (HubClient* client : m_clients)
        client->m_hub = nullptr;
}

void Hub::Start() {
    ArmPoll();
}

// Requests still waiting are not ended here. From now on Enqueue refuses new ones as offline, and
// Pump ends each waiting one it comes to the same way.
void Hub::Stop() {
    m_stopped = true;
    m_pollTimer->Cancel();
    m_waitTimer->Cancel();
}

// The caller owns the client; the hub keeps a bare pointer until the client's destructor takes it
// out again. With an empty owner, locks are held under the client's full name.
std::unique_ptr<HubClient> Hub::Join(Face face, std::string who, std::string owner) {
    std::unique_ptr<HubClient> client(new HubClient(*this, face, std::move(who), std::move(owner)));
    m_clients.insert(client.get());
    return client;
}

// Without a face, the given name serves unchanged as both the client's name and its lock owner,
// and the client is left out of the per-face counts in the metrics.
std::unique_ptr<HubClient> Hub::JoinOwn(std::string name) {
    std::unique_ptr<HubClient> client(new HubClient(*this, std::nullopt, std::move(name), {}));
    m_clients.insert(client.get());
    return client;
}

// There is one place for each audience: a second listener replaces the first. The hub does not own
// it, so Unlisten must come before the listener is destroyed.
void Hub::Listen(Audience audience, ChangeListener& listener) {
    m_listeners[static_cast<std::size_t>(audience)] = &listener;
}

void Hub::Unlisten(Audience audience) {
    m_listeners[static_cast<std::size_t>(audience)] = nullptr;
}

// An open line is not enough: m_answered is cleared whenever the line changes, so this stays false
// after a connect until something has come back from the switch.
bool Hub::Connected() const {
    return m_link.State().connected && m_link.State().answering && m_answered;
}

// Tests the same three conditions as Connected, in the same order, so the text is empty whenever
// Connected is true.
std::string Hub::Reason() const {
    const session::SwitchState& state = m_link.State();
    if (!state.connected)
        return m_lineReason;
    if (!state.answering)
        return "the switch is not answering: " + std::to_string(session::kUnansweredLimit) +
               " commands in a row had no answer within " + std::to_string(TimeoutMs()) + " ms";
    if (!m_answered)
        return "the switch has not answered yet";
    return {};
}

namespace {

// Throws std::bad_variant_access when the request holds another verb, which is what a table row in
// the wrong place would lead to.
template <class Verb>
const Verb& As(const Request& request) {
    return std::get<Verb>(request);
}

// Outputs count from 1 and bits from 0: routes for outputs 1 and 4 give 1 + 8 = 9. Eight outputs
// fit.
std::uint8_t OutputsOf(const RouteList& routes) {
    std::uint8_t outputs = 0;
    for (const auto& [output, input] : routes)
        outputs |= static_cast<std::uint8_t>(1U << (output - 1));
    return outputs;
}

// The routes a routing verb sends, in their order; none for any other verb.
RouteList RoutesOf(const Hub& hub, const Request& request) {
    if (const auto* routes = std::get_if<verb::Routes>(&request))
        return {routes->routes.begin(), routes->routes.end()};
    if (const auto* routes = std::get_if<verb::RoutesInOrder>(&request))
        return routes->routes;
    // Submit asks for the needs before it runs the check, so this is also reached with a scene
    // that does not exist. It then gives no routes, and the check that follows reports the missing
    // scene.
    if (const auto* scene = std::get_if<verb::ApplyScene>(&request)) {
        Outcome refusal;
        if (const RouteSet* routes = hub.FindScene(scene->name, refusal))
            return {routes->begin(), routes->end()};
    }
    return {};
}

std::uint8_t RoutedOutputs(const Hub& hub, const Request& request) {
    return OutputsOf(RoutesOf(hub, request));
}

// With no bit set, LockProblem finds nothing to object to, so locks do not hold back verbs that
// use this.
std::uint8_t NoOutputs(const Hub& /*hub*/, const Request& /*request*/) {
    return 0;
}

// Turns the "empty text means no problem" of the rule functions into an outcome; an empty text
// gives the default one, which Submit takes as passed.
Outcome BadInputOf(std::string why) {
    if (why.empty())
        return {};
    return {Outcome::kBadInput, {}, {}, std::move(why)};
}

// Wanted for the refusal alone, which stays at its default when the scene is found.
Outcome SceneOf(const Hub& hub, const std::string& name) {
    Outcome refusal;
    hub.FindScene(name, refusal);
    return refusal;
}

// One part of a request as the roles see it.
struct Need {
    access::Action action;
    // Bit 0 stands for output 1; 0 where the action touches no output.
    access::OutputBits outputs;
};
using Needs = std::vector<Need>;

// A verb that is one action on no outputs.
template <access::Action kAction>
Needs Only(const Hub& /*hub*/, const Request& /*request*/) {
    return {{kAction, 0}};
}

// A verb that routes: the action on the outputs it routes.
template <access::Action kAction>
Needs Routing(const Hub& hub, const Request& request) {
    return {{kAction, RoutedOutputs(hub, request)}};
}

// A command another program wrote: a route, another write, or a read (which any role that
// views may send).
Needs ForwardNeeds(const Hub& /*hub*/, const Request& request) {
    const session::Request& command = std::get<verb::Forward>(request).command;
    // A forwarded command is already in the session's numbers, which count from 0, so there is no
    // "- 1" here as there is for the other verbs: output 2 in the command is the third output, bit
    // 2.
    if (command.kind == session::RequestKind::kRoute)
        return {{access::Action::kRoute, 1U << command.output}};
    if (IsWrite(command.kind))
        return {{access::Action::kApplyEdid, 0}};
    return {{access::Action::kRead, 0}};
}

// Gathers the outputs by action, since a role may allow one and not another. Lock 1, lock 3 and
// force 2 become two needs: lock with bits 1 + 4 = 5, and force with bit 2.
Needs LockNeeds(const Hub& /*hub*/, const Request& request) {
    Need lock{access::Action::kLock, 0};
    Need unlock{access::Action::kUnlock, 0};
    Need force{access::Action::kForce, 0};
    for (const auto& [output, action] : std::get<verb::Locks>(request).locks) {
        Need& need = action == LockAction::kLock     ? lock
                     : action == LockAction::kUnlock ? unlock
                                                     : force;
        need.outputs |= 1U << (output - 1);
    }
    Needs needs;
    for (const Need& need : {lock, unlock, force}) {
        // An action nobody asked for must not be demanded of the role.
        if (need.outputs != 0)
            needs.push_back(need);
    }
    return needs;
}

// The schedule a PutSchedule puts, read as it is put now; throws schedule::BadSchedule.
schedule::Schedule NewScheduleOf(const Hub& hub, const verb::PutSchedule& put) {
    // Runs twice for one request: first in the table's check, then in ChangeSchedule, each time
    // against the clock and the scenes of that moment.
    if (std::string why = SceneNameProblem(put.name); !why.empty())
        throw schedule::BadSchedule(why);
    return schedule::ReadNewSchedule(
        put.document, ScheduleRules(),
        {hub.TimeZone(), hub.WallNow(),
         [&hub](const std::string& scene) { return hub.GetScenes().count(scene) != 0; }});
}

}  // namespace

// What each verb needs and touches, a row each, in the order of Request's alternatives.
struct Hub::Verb {
    // Each row sets exactly one of these two flags. This one sends Submit to commands and the
    // queue, the other to change; the pointer that goes with the flag must then not be null.
    bool needsSwitch;
    bool writesState;
    // Why it cannot be carried out as asked, before anything else is looked at; none: nullptr.
    Outcome (*check)(const Hub& hub, const Request& request);
    // The outputs it touches as a lock sees them, a bit each (bit 0: output 1): held against
    // the locks when it is queued, and again as each of its commands goes to the line.
    std::uint8_t (*outputs)(const Hub& hub, const Request& request);
    // What it does as the roles see it, with the outputs each part touches: held against the
    // client's access before anything else.
    Needs (*needs)(const Hub& hub, const Request& request);
    // needsSwitch: its commands, each after the one before is done.
    std::vector<HubClient::Command> (*commands)(const Hub& hub, const Request& request);
    // writesState: the change, stored first.
    Outcome (Hub::*change)(HubClient& client, const Request& request);
};

// Requests count outputs and inputs from 1, the session from 0: output 4 from input 2 is sent as
// Route(3, 1) but described as "route 4 2", the way the client asked for it.
std::vector<HubClient::Command> Hub::RouteCommands(const Hub& hub, const Request& request) {
    std::vector<HubClient::Command> commands;
    for (const auto& [output, input] : RoutesOf(hub, request))
        commands.push_back({session::Request::Route(output - 1, input - 1),
                            "route " + std::to_string(output) + " " + std::to_string(input)});
    return commands;
}

// Submit picks the row by request.index(), so a new or moved alternative must be matched here. A
// row too few still compiles: the last rows are then all null pointers, and Submit calls needs and
// outputs without testing them.
const std::array<Hub::Verb, std::variant_size_v<Request>> Hub::kVerbs{{
    // Routes
    {true, false, nullptr, RoutedOutputs, Routing<access::Action::kRoute>, RouteCommands, nullptr},
    // RoutesInOrder
    {true, false, nullptr, RoutedOutputs, Routing<access::Action::kRoute>, RouteCommands, nullptr},
    // ReadRoutes
    {true, false, nullptr, NoOutputs, Only<access::Action::kReadRoutes>,
     [](const Hub&, const Request&) {
         return std::vector<HubClient::Command>{{session::Request::ReadRoutes(), "read routes"}};
     },
     nullptr},
    // ReadEdid
    {true, false, nullptr, NoOutputs, Only<access::Action::kRead>,
     [](const Hub&, const Request& request) {
         const int input = As<verb::ReadEdid>(request).input;
         return std::vector<HubClient::Command>{
             {session::Request::ReadEdid(input - 1),
              "read the EDID settings of input " + std::to_string(input)}};
     },
     nullptr},
    // ApplyEdid
    {true, false, nullptr, NoOutputs, Only<access::Action::kApplyEdid>,
     [](const Hub&, const Request& request) {
         const verb::ApplyEdid& apply = As<verb::ApplyEdid>(request);
         return std::vector<HubClient::Command>{
             {session::Request::ApplyEdid(apply.input - 1, apply.settings),
              "apply the EDID settings of input " + std::to_string(apply.input)}};
     },
     nullptr},
    // Forward
    {true, false, nullptr,
     [](const Hub&, const Request& request) {
         const session::Request& command = As<verb::Forward>(request).command;
         // The output counts from 0 here too. Forwarded commands other than routes touch no
         // output, so locks do not hold them back.
         return command.kind == session::RequestKind::kRoute
                    ? static_cast<std::uint8_t>(1U << command.output)
                    : std::uint8_t{0};
     },
     ForwardNeeds,
     [](const Hub&, const Request& request) {
         const session::Request& command = As<verb::Forward>(request).command;
         // Passed on as it came; its own frame doubles as the text that names it in an outcome.
         return std::vector<HubClient::Command>{{command, command.frame}};
     },
     nullptr},
    // Labels
    {false, true,
     [](const Hub&, const Request& request) {
         return BadInputOf(LabelsProblem(As<verb::Labels>(request).labels));
     },
     NoOutputs, Only<access::Action::kEditLabels>, nullptr, &Hub::ChangeLabels},
    // PutScene
    {false, true,
     [](const Hub& hub, const Request& request) {
         const std::string& name = As<verb::PutScene>(request).name;
         if (std::string why = SceneNameProblem(name); !why.empty())
             return BadInputOf(std::move(why));
         // Only new scenes: one kept from before still works everywhere but in Home Assistant.
         if (MeansNone(name) && hub.GetScenes().count(name) == 0)
             return BadInputOf("\"" + name + "\" stands for no scene at all");
         return Outcome{};
     },
     NoOutputs, Only<access::Action::kEditScenes>, nullptr, &Hub::ChangeScene},
    // DeleteScene
    {false, true,
     [](const Hub& hub, const Request& request) {
         return SceneOf(hub, As<verb::DeleteScene>(request).name);
     },
     NoOutputs, Only<access::Action::kEditScenes>, nullptr, &Hub::RemoveScene},
    // ApplyScene
    {true, false,
     [](const Hub& hub, const Request& request) {
         return SceneOf(hub, As<verb::ApplyScene>(request).name);
     },
     RoutedOutputs, Routing<access::Action::kApplyScene>, RouteCommands, nullptr},
    // Locks: a lock taken or opened against another owner is refused, but for "force".
    {false, true, nullptr,
     [](const Hub&, const Request& request) {
         std::uint8_t outputs = 0;
         for (const auto& [output, action] : As<verb::Locks>(request).locks) {
             // Leaving forced outputs out is what lets them past the lock test in Submit. For lock
             // 1 and force 2, the mask is 1, and another owner's lock on output 2 is no obstacle.
             if (action != LockAction::kForce)
                 outputs |= static_cast<std::uint8_t>(1U << (output - 1));
         }
         return outputs;
     },
     LockNeeds, nullptr, &Hub::ChangeLocks},
    // PutSchedule
    {false, true,
     [](const Hub& hub, const Request& request) {
         try {
             // The schedule read here is dropped: what counts is whether reading it throws.
             NewScheduleOf(hub, As<verb::PutSchedule>(request));
         } catch (const schedule::BadSchedule& bad) {
             return BadInputOf(bad.what());
         }
         return Outcome{};
     },
     NoOutputs, Only<access::Action::kEditSchedules>, nullptr, &Hub::ChangeSchedule},
    // DeleteSchedule
    {false, true,
     [](const Hub& hub, const Request& request) {
         const std::string& name = As<verb::DeleteSchedule>(request).name;
         if (hub.GetSchedules().count(name) != 0)
             return Outcome{};
         return Outcome{Outcome::kNotFound, {}, {}, "there is no schedule \"" + name + "\""};
     },
     NoOutputs, Only<access::Action::kEditSchedules>, nullptr, &Hub::RemoveSchedule},
}};

// Returns whether the request was taken: queued, or for a state change, stored. The callback is
// posted in either case, refusals included, and so does not run before this returns.
bool Hub::Submit(HubClient& client, const Request& request, Finished finished) {
    const Verb& verb = kVerbs[request.index()];
    // The name is copied now, so a later SetFace or SetAccess does not alter who asked. The time
    // is the moment from which the time-out counts, not the deadline itself.
    HubClient::Job job{client.Name(), {}, 0, std::move(finished), 0, m_clock.Now()};
    // A request beyond the role is refused whole, before what it asks for is even looked at.
    for (const Need& need : verb.needs(*this, request)) {
        // Each part has to be allowed on its own; the first that is not ends the whole request
        // before anything is queued or stored.
        if (Outcome refusal = Permit(client, need.action, need.outputs);
            refusal.kind != Outcome::kDone) {
            Answer(client, std::move(job.finished), std::move(refusal));
            return false;
        }
    }
    if (verb.check != nullptr) {
        if (Outcome refusal = verb.check(*this, request); refusal.kind != Outcome::kDone) {
            Answer(client, std::move(job.finished), std::move(refusal));
            return false;
        }
    }
    // The commands are fixed here, after the check. A scene edited while the request waits does
    // not change what this request sends.
    if (verb.needsSwitch)
        job.commands = verb.commands(*this, request);
    job.outputs = verb.outputs(*this, request);
    // Tested here so that the client hears at once; Pump tests again before each command, as locks
    // may change in the meantime.
    if (std::string why = LockProblem(client.Owner(), job.outputs); !why.empty()) {
        EndUnsent(client, job, Outcome::kLocked, std::move(why));
        return false;
    }
    if (verb.needsSwitch)
        return Enqueue(client, std::move(job));
    Outcome outcome;
    if (verb.writesState)
        outcome = (this->*verb.change)(client, request);
    const bool taken = outcome.kind == Outcome::kDone;
    // The change has been broadcast by now, so listeners hear of it before the asker gets the
    // answer.
    Answer(client, std::move(job.finished), std::move(outcome));
    return taken;
}

Outcome Hub::Permit(const HubClient& client, access::Action action,
                    access::OutputBits touched) const {
    if (std::optional<std::string> why = AccessRefusal(client.Access(), action, touched))
        return {Outcome::kNotAllowed, {}, {}, std::move(*why)};
    return {};
}

// The pointer leads into the stored scenes and does not outlast a change to them, which is why
// RoutesOf copies the routes at once. The refusal is left untouched when the scene is found.
const RouteSet* Hub::FindScene(const std::string& name, Outcome& refusal) const {
    if (std::string why = SceneNameProblem(name); !why.empty()) {
        refusal = {Outcome::kBadInput, {}, {}, std::move(why)};
        return nullptr;
    }
    const auto found = GetScenes().find(name);
    if (found != GetScenes().end())
        return &found->second;
    refusal = {Outcome::kNotFound, {}, {}, "there is no scene \"" + name + "\""};
    return nullptr;
}

// An empty owner means unlocked, and an owner's own lock is no problem. With outputs 5 (outputs 1
// and 3) and only output 3 held by another, the message is about output 3. The lowest blocked
// output is the one reported.
std::string Hub::LockProblem(std::string_view owner, std::uint8_t outputs) const {
    const Locks& locks = GetLocks();
    for (std::size_t i = 0; i < locks.size(); ++i) {
        if ((outputs & (1U << i)) != 0 && !locks[i].empty() && locks[i] != owner)
            return LockedMessage(static_cast<int>(i + 1), locks[i]);
    }
    return {};
}

// Listeners are told after the write has succeeded; when it throws StoreError or BadInput, the
// error becomes the outcome and nobody hears of a change.
template <class Write>
Outcome Hub::Stored(Write write, const Change& change) {
    try {
        write();
    } catch (const StoreError& error) {
        Log(Priority::kError, error.what());
        return {Outcome::kStoreError, {}, {}, error.what()};
    } catch (const BadInput& error) {
        return {Outcome::kBadInput, {}, {}, error.what()};
    }
    Broadcast(change);
    return {};
}

Outcome Hub::ChangeLabels(HubClient& client, const Request& request) {
    const Labels& labels = As<verb::Labels>(request).labels;
    return Stored([&] { m_store.SetLabels(Trimmed(labels)); },
                  {ChangeKind::kLabels, 0, client.Name(), &client, {}});
}

Outcome Hub::ChangeScene(HubClient& client, const Request& request) {
    const verb::PutScene& scene = As<verb::PutScene>(request);
    return Stored([&] { m_store.PutScene(scene.name, scene.routes); },
                  {ChangeKind::kScenes, 0, client.Name(), &client, scene.name});
}

Outcome Hub::RemoveScene(HubClient& client, const Request& request) {
    const std::string& name = As<verb::DeleteScene>(request).name;
    return Stored([&] { m_store.DeleteScene(name); },
                  {ChangeKind::kScenes, 0, client.Name(), &client, name});
}

Outcome Hub::ChangeLocks(HubClient& client, const Request& request) {
    // Works on a copy, so the locks in force stay as they are if storing fails.
    Locks locks = GetLocks();
    std::uint8_t changed = 0;
    for (const auto& [output, action] : As<verb::Locks>(request).locks) {
        std::string& owner = locks[static_cast<std::size_t>(output - 1)];
        // Unlock and force both leave the output without an owner: force does not hand the lock to
        // the client. They differ in the access they need and in whether another's lock stands in
        // the way.
        std::string wanted = action == LockAction::kLock ? client.Owner() : std::string();
        if (owner != wanted)
            changed |= static_cast<std::uint8_t>(1U << (output - 1));
        owner = std::move(wanted);
    }
    // Taking a lock one already holds, or opening an open output, succeeds without a write to the
    // store or a word to the listeners.
    if (changed == 0)
        return {};
    Outcome outcome = Stored([&] { m_store.SetLocks(locks); },
                             {ChangeKind::kLocks, changed, client.Name(), &client, {}});
    // Done after the new locks are stored, because LockProblem reads them from there.
    if (outcome.kind == Outcome::kDone)
        HoldBackLocked();
    return outcome;
}

// Calls back commands that were handed to the link before the lock was taken. Requests further
// back in a queue need nothing here, as Pump holds them against the locks when their turn comes.
void Hub::HoldBackLocked() {
    for (HubClient* client : m_clients) {
        // No ticket means that this client has nothing at the link.
        if (client->m_ticket == 0)
            continue;
        HubClient::Job& job = client->m_jobs.front();
        std::string why = LockProblem(client->Owner(), job.outputs);
        // A command the link does not give back is left to run its course; how it ends arrives
        // through Advance.
        if (why.empty() || !m_link.Withdraw(client->m_ticket))
            continue;
        // Both the record and the client's ticket must go before Pump, which does nothing for a
        // client that still has a ticket.
        m_tickets.erase(client->m_ticket);
        client->m_ticket = 0;
        EndUnsent(*client, job, Outcome::kLocked, std::move(why));
        client->m_jobs.pop_front();
        Pump(*client);
    }
    ArmWaiting();
}

Outcome Hub::ChangeSchedule(HubClient& client, const Request& request) {
    const verb::PutSchedule& put = As<verb::PutSchedule>(request);
    return Stored(
        [&] {
            // A copy again: the change counts once the store has taken the whole timetable.
            schedule::Timetable schedules = GetSchedules();
            try {
                schedule::PutSchedule(schedules, put.name, NewScheduleOf(*this, put), WallNow(),
                                      ScheduleRules());
            } catch (const schedule::BadSchedule& bad) {
                // Stored catches BadInput, not BadSchedule. The document passed the check, but it
                // is read again at a later moment and could fail now.
                throw BadInput(bad.what());
            }
            m_store.SetSchedules(schedules);
        },
        {ChangeKind::kSchedules, 0, client.Name(), &client, {}});
}

Outcome Hub::RemoveSchedule(HubClient& client, const Request& request) {
    return Stored(
        [&] {
            schedule::Timetable schedules = GetSchedules();
            schedules.erase(As<verb::DeleteSchedule>(request).name);
            m_store.SetSchedules(schedules);
        },
        {ChangeKind::kSchedules, 0, client.Name(), &client, {}});
}

// Cut down to whole seconds, not rounded: 12:00:00.9 becomes 12:00:00.
schedule::Instant Hub::WallNow() const {
    return date::floor<std::chrono::seconds>(m_clock.WallNow());
}

Json::Value Hub::SchedulesJson() const {
    return schedule::SchedulesJson(GetSchedules(), m_zone, WallNow());
}

// No client stands behind this change, so listeners get neither a name nor a client with it. On a
// StoreError they are not told at all, and the caller gets false.
bool Hub::KeepScheduleRecords(const schedule::Timetable& schedules) {
    try {
        m_store.SetSchedules(schedules);
    } catch (const StoreError& error) {
        Log(Priority::kError, error.what());
        return false;
    }
    Broadcast({ChangeKind::kSchedules, 0, {}, nullptr, {}});
    return true;
}

// Posted rather than called, so a callback that submits again or destroys its client does not run
// inside the loops over m_clients and m_jobs. The weak pointer drops the answer if the client is
// gone by then.
void Hub::Answer(const HubClient& client, Finished finished, Outcome outcome) {
    boost::asio::post(m_io, [alive = std::weak_ptr<bool>(client.m_alive),
                             finished = std::move(finished), outcome = std::move(outcome)] {
        if (!alive.expired())
            finished(outcome);
    });
}

// Tells how far a request came: "what" is the command it stopped at, "done" the ones before it.
// With three routes and next at 1, "what" is the second and "done" lists the first. Once next has
// passed the last command, "what" stays empty.
Outcome Hub::Ending(const HubClient::Job& job, Outcome::Kind kind) {
    Outcome outcome{kind};
    if (job.next < job.commands.size())
        outcome.what = job.commands[job.next].what;
    for (std::size_t i = 0; i < job.next; ++i)
        outcome.done += (i == 0 ? "" : ", ") + job.commands[i].what;
    return outcome;
}

// Moves the callback out of the job, so the caller must drop the job afterwards and not end it a
// second time.
void Hub::EndUnsent(const HubClient& client, HubClient::Job& job, Outcome::Kind kind,
                    std::string why) {
    Outcome outcome = Ending(job, kind);
    outcome.why = std::move(why);
    m_metrics.CountRefused(client.Face(), kind);
    // A job without commands, such as a refused change of locks, counts as a refused request but
    // not as a command.
    if (job.next < job.commands.size())
        m_metrics.CountCommand(job.commands[job.next].request.kind, kind);
    Answer(client, std::move(job.finished), std::move(outcome));
}

// True means the request got into the queue. Pump may still end it straight away, and the callback
// then carries the reason.
bool Hub::Enqueue(HubClient& client, HubClient::Job job) {
    const session::SwitchState& state = m_link.State();
    std::string why;
    if (m_stopped)
        why = kServiceStopping;
    else if (!state.connected)
        why = kSwitchOffline;
    // Only the polls find out whether it answers again; every other request is answered at
    // once rather than after a time-out that is all but certain.
    else if (!state.answering && &client != m_poller.get())
        why = "the switch is not answering";
    if (!why.empty()) {
        EndUnsent(client, job, Outcome::kOffline, std::move(why));
        return false;
    }
    // The front job is being carried out and does not count as waiting, hence ">" and not ">=": a
    // queue can hold one job more than the limit.
    if (client.m_jobs.size() > kMaxWaitingRequests) {
        EndUnsent(client, job, Outcome::kBusy,
                  std::to_string(kMaxWaitingRequests) +
                      " requests of this client wait already; send more when they are done");
        return false;
    }
    client.m_jobs.push_back(std::move(job));
    Pump(client);
    ArmWaiting();
    return true;
}

// Gives the link the next command of the client's front job. It goes round again only when that
// job ended unsent, until a command is taken or the queue is empty. One ticket at a time keeps a
// client's requests in order.
void Hub::Pump(HubClient& client) {
    while (client.m_ticket == 0 && !client.m_jobs.empty()) {
        HubClient::Job& job = client.m_jobs.front();
        const HubClient::Command& command = job.commands[job.next];
        // A lock taken while it waited holds it back as well.
        if (std::string why = LockProblem(client.Owner(), job.outputs); !why.empty()) {
            EndUnsent(client, job, Outcome::kLocked, std::move(why));
            client.m_jobs.pop_front();
            continue;
        }
        // Time spent in the queue counts: with a time-out of 2 s, a request submitted at 10 s is
        // dropped unsent from 12 s on.
        if (job.due + m_options.timeout <= m_clock.Now()) {
            EndUnsent(client, job, Outcome::kTimedOut, {});
            client.m_jobs.pop_front();
            continue;
        }
        std::optional<session::Ticket> ticket;
        // The link gets the point in time at which the command runs out, so a long wait leaves
        // less time for the answer.
        if (!m_stopped)
            ticket = m_link.Submit(command.request, job.due + m_options.timeout);
        if (!ticket) {
            EndUnsent(client, job, Outcome::kOffline,
                      std::string(m_stopped ? kServiceStopping : kSwitchOffline));
            client.m_jobs.pop_front();
            continue;
        }
        m_lastSubmit = m_clock.Now();
        // The name is stored beside the pointer because the client may leave while its command is
        // in flight, and a route that changes is still put down to it.
        m_tickets[*ticket] = {&client, job.by, command.request.kind, m_lastSubmit};
        client.m_ticket = *ticket;
    }
}

// Ends the requests that ran out behind a client's front job, which Pump would not look at until
// the front job is done.
void Hub::ExpireWaiting() {
    const Timer::TimePoint now = m_clock.Now();
    for (HubClient* client : m_clients) {
        // The first is with the line, which times it out, unless it is between two commands.
        auto waiting = client->m_jobs.begin();
        if (client->m_ticket != 0 && waiting != client->m_jobs.end())
            ++waiting;
        // Later jobs were queued later and have the same time-out, so the search can stop at the
        // first that still has time.
        while (waiting != client->m_jobs.end() && waiting->due + m_options.timeout <= now) {
            EndUnsent(*client, *waiting, Outcome::kTimedOut, {});
            waiting = client->m_jobs.erase(waiting);
        }
    }
    ArmWaiting();
}

// One timer serves all clients, set for the earliest deadline among them, so whatever adds or
// removes waiting jobs has to call this again. With a time-out of 5 s and second jobs queued at 3
// s and 7 s, it is set for 8 s.
void Hub::ArmWaiting() {
    std::optional<Timer::TimePoint> first;
    for (const HubClient* client : m_clients) {
        // Taken in order: the first that waits runs out first.
        if (client->m_jobs.size() < 2)
            continue;
        // Index 1, because the job at the front is timed by the link.
        const Timer::TimePoint due = client->m_jobs[1].due + m_options.timeout;
        if (!first || due < *first)
            first = due;
    }
    if (first)
        m_waitTimer->At(*first, [this] { ExpireWaiting(); });
    else
        m_waitTimer->Cancel();
}

// A command the link gives back was not sent, and its record can go. Otherwise the record stays
// without a client, so that the coming event still finds a name but nobody to answer.
void Hub::Leave(HubClient& client) {
    m_clients.erase(&client);
    if (client.m_ticket != 0) {
        const auto owner = m_tickets.find(client.m_ticket);
        if (m_link.Withdraw(client.m_ticket))
            m_tickets.erase(owner);
        else if (owner != m_tickets.end())
            owner->second.client = nullptr;  // in flight: what it changes is still theirs
    }
    // Waiting requests end here without a call to their callbacks.
    client.m_jobs.clear();
    client.m_hub = nullptr;
}

// The ticket must be in m_tickets, which the caller has tested: the extracted node is used without
// a look at whether it is empty.
void Hub::Advance(const session::Event& event) {
    // Extracting removes the entry but keeps the record alive in the node, so it can be read to
    // the end even though Pump adds new tickets.
    auto node = m_tickets.extract(event.ticket);
    const TicketOwner& owner = node.mapped();
    // A write without an answer may have been carried out all the same. Its sender is kept, so
    // that a change the next read of the routes brings to light goes under the right name.
    if (IsWrite(owner.kind) && event.kind == session::EventKind::kTimedOut)
        m_unansweredBy = owner.by;
    const Outcome::Kind kind = OutcomeOf(event.kind);
    m_metrics.CountCommand(owner.kind, kind);
    // Only commands that were answered say anything about the switch's speed; a refusal is an
    // answer too.
    if (kind == Outcome::kDone || kind == Outcome::kRefused)
        m_metrics.ObserveAnswer(m_clock.Now() - owner.submitted);
    HubClient* client = owner.client;
    if (client == nullptr)
        return;
    client->m_ticket = 0;
    HubClient::Job& job = client->m_jobs.front();
    // Taken before next moves on, so "what" names the command this event is about.
    Outcome outcome = Ending(job, kind);
    outcome.reply = event.text;
    if (kind == Outcome::kOffline)
        outcome.why = kSwitchOffline;
    // One failure ends the whole request. If the second of three routes is refused, "done" lists
    // the first, "what" names the second, and the third is not sent.
    if (kind != Outcome::kDone) {
        Answer(*client, std::move(job.finished), std::move(outcome));
        client->m_jobs.pop_front();
    } else if (++job.next == job.commands.size()) {
        // The list would lack the last command; a request that went through entirely needs none.
        outcome.done.clear();
        Answer(*client, std::move(job.finished), std::move(outcome));
        client->m_jobs.pop_front();
    } else {
        // Each further command gets the full time-out anew, counted from the end of the one
        // before.
        job.due = m_clock.Now();
    }
    Pump(*client);
    ArmWaiting();
}

// The order matters: first whether the switch has answered, then who is behind the event, then the
// news of changed routes, and the connection last.
void Hub::OnSwitchEvent(const session::Event& event) {
    switch (event.kind) {
        case session::EventKind::kNotAnswering:
            Log(Priority::kWarning, Reason() + "; asking again now and then");
            break;
        case session::EventKind::kAnswering:
            Log(Priority::kNotice, "the switch answers again");
            break;
        case session::EventKind::kUnknownReply:
            // Garbled on the way, or a switch that is not the one we know: believed in nothing.
            if (const std::optional<std::string> line = m_strangeReplyLog.Pass(
                    "the switch sent \"" + event.text + "\", which it cannot send; dropped",
                    m_clock.Now()))
                Log(Priority::kWarning, *line);
            // Even a garbled reply shows that something at the other end talks.
            m_answered = true;
            break;
        // None of these proves that the switch is there, so m_answered stays as it is.
        case session::EventKind::kTimedOut:
        case session::EventKind::kExpired:
        case session::EventKind::kOffline:
        case session::EventKind::kNoise:
            break;
        default:
            m_answered = true;
            break;
    }
    std::string by;
    const HubClient* client = nullptr;
    // Name and client are copied before Advance, which takes the record out of the map.
    if (const auto owner = m_tickets.find(event.ticket); owner != m_tickets.end()) {
        by = owner->second.by;
        client = owner->second.client;
        Advance(event);
    } else if (event.ticket == 0) {
        by = kFrontPanel;
    } else {
        // The session's own read after a connect, or after a write that went unanswered.
        by = m_unansweredBy.empty() ? std::string(kPoll) : m_unansweredBy;
        // This read has no record in m_tickets, so Advance does not see it and it has to be
        // counted here.
        m_metrics.CountCommand(session::RequestKind::kReadRoutes, OutcomeOf(event.kind));
    }
    // Kept until routes have actually been read: a read that fails leaves the name for the next
    // one. It is cleared after "by" has taken its copy.
    if (event.kind == session::EventKind::kRoutesAnswered)
        m_unansweredBy.clear();
    if (event.routesChanged != 0)
        Broadcast({ChangeKind::kRoutes, event.routesChanged, by, client, {}});
    // Comes after the routes, so listeners have them before they hear that the switch is there.
    NoteConnection();
}

void Hub::OnLineChanged(bool up, const std::string& why) {
    // The first connect is not a reconnect; m_wasUp stays set from then on, however often the line
    // drops.
    if (up && m_wasUp)
        m_metrics.CountReconnect();
    m_wasUp = m_wasUp || up;
    m_lineReason = up ? std::string() : why;
    // A line that has just come up is therefore not announced yet: Connected turns true with the
    // first reply.
    m_answered = false;
    NoteConnection();
}

// Told when it comes or goes; why it is away is in the state, which follows the line's tries.
void Hub::NoteConnection() {
    if (Connected() == m_toldConnected)
        return;
    // Noted before the listeners are told, so a listener whose reaction leads back here does not
    // set off the same news twice.
    m_toldConnected = Connected();
    Broadcast({ChangeKind::kConnection, 0, {}, nullptr, {}});
}

// Joins the counters kept along the way with what holds at this moment, gathered afresh for each
// call.
std::string Hub::MetricsText() const {
    MetricsNow now;
    now.switchUp = Connected();
    now.routes = m_link.State().routes;
    for (std::size_t output = 0; output < GetLocks().size(); ++output)
        now.locked |= GetLocks()[output].empty() ? 0 : static_cast<std::uint8_t>(1U << output);
    now.process = ReadProcess();
    for (const HubClient* client : m_clients) {
        // The poller and the service's own clients have no face and are left out.
        if (client->Face())
            ++now.clients[static_cast<std::size_t>(*client->Face())];
    }
    return m_metrics.Text(now);
}

// Calls the listeners directly, one after the other, so each must return before the hub goes on.
void Hub::Broadcast(const Change& change) {
    for (ChangeListener* listener : m_listeners) {
        if (listener != nullptr)
            listener->OnChange(change);
    }
}

// Reads the routes when the line has been quiet for a poll period, so that a change made on
// the switch's front panel is seen even by a switch that does not report it; and asks a switch
// that stopped answering until it answers again.
void Hub::ArmPoll() {
    // Without a poll period the timer still runs, but then it asks only a switch that has stopped
    // answering.
    const std::chrono::milliseconds period =
        m_options.poll.count() > 0 ? m_options.poll : std::chrono::milliseconds(kProbe);
    m_pollTimer->After(period, [this, period] {
        if (m_stopped)
            return;
        const session::SwitchState& state = m_link.State();
        // Any client's command resets the quiet time. With a period of 30 s and a command sent 20
        // s ago, this round is skipped and the next look comes 30 s later.
        const bool idle = !m_link.Busy() && m_clock.Now() - m_lastSubmit >= period;
        // At most one poll is pending at a time. Its own callback does nothing, since the routes
        // it reads come in through OnSwitchEvent.
        if (state.connected && m_poller->m_jobs.empty() &&
            (!state.answering || (m_options.poll.count() > 0 && idle)))
            Submit(*m_poller, verb::ReadRoutes{}, [](const Outcome&) {});
        // The timer fires once, so it is set again whether or not a poll went out; the return on
        // m_stopped is what ends the chain.
        ArmPoll();
    });
}

}  // namespace service
