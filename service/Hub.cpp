/*
 * Stands between the clients and the one switch: it queues their requests, passes them to the link
 * and tells listeners what changed. A request goes through Enqueue to Pump, which submits one
 * command per client at a time and files its ticket. The link's answer arrives in OnSwitchEvent,
 * where Advance finds the client by that ticket, finishes or continues its job and calls Pump
 * again. Labels, scenes and locks do not go to the switch: they are checked, stored and then
 * broadcast, in that order, since listeners read the new values back from the hub.
 */
#include "service/Hub.h"

#include <utility>

#include "service/Json.h"
#include "service/Log.h"
#include "session/Session.h"

namespace service {
namespace {

// Asked again this often while the switch does not answer, when no poll period is given.
constexpr std::chrono::seconds kProbe{10};

constexpr std::string_view kFrontPanel = "front panel";
constexpr std::string_view kPoll = "poll";

// The requests that may have changed the switch even when their answer never came; Advance
// remembers who sent such a one.
bool IsWrite(session::RequestKind kind) {
    return kind == session::RequestKind::kRoute || kind == session::RequestKind::kApplyEdid;
}

Outcome::Kind OutcomeOf(session::EventKind kind) {
    switch (kind) {
        case session::EventKind::kRefused:
            return Outcome::kRefused;
        case session::EventKind::kTimedOut:
            return Outcome::kTimedOut;
        case session::EventKind::kOffline:
            return Outcome::kOffline;
        default:
            return Outcome::kDone;
    }
}

}  // namespace

HubClient::HubClient(Hub& hub, std::string name, std::string owner)
    : m_hub(&hub), m_name(std::move(name)), m_owner(std::move(owner)) {}

HubClient::~HubClient() {
    // Null when the hub was destroyed first, or has already let the client go.
    if (m_hub != nullptr)
        m_hub->Leave(*this);
}

Hub::Hub(boost::asio::io_context& io, HubOptions options, SwitchLink& link, StateStore& store)
    : m_options(std::move(options)),
      m_link(link),
      m_store(store),
      m_pollTimer(io),
      m_lineReason("the line to the switch is not open yet") {
    // The poll is a client like the others, with its own queue and name, so its reads take the
    // same path and are counted the same way.
    m_poller = Join(std::string(kPoll));
    m_link.SetObserver(this);
    // Labels kept from before the rules of today are kept; they are only refused when set.
    if (const std::string why = LabelsProblem(m_store.GetLabels()); !why.empty())
        Log(Priority::kWarning,
            "the labels kept from before do not all work everywhere: " + why + "; set them again");
}

Hub::~Hub() {
    m_link.SetObserver(nullptr);
    // Leaves through the ordinary path while the hub's maps still exist. Clients that outlive the
    // hub are then told so by a null pointer, which their destructor tests.
    m_poller.reset();
    for (HubClient* client : m_clients)
        client->m_hub = nullptr;
}

void Hub::Start() {
    ArmPoll();
}

void Hub::Stop() {
    // New requests are refused from now on. Those that wait already are answered as offline the
    // next time Pump reaches them.
    m_stopped = true;
    m_pollTimer.cancel();
}

std::unique_ptr<HubClient> Hub::Join(std::string name, std::string owner) {
    if (owner.empty())
        owner = name;
    std::unique_ptr<HubClient> client(new HubClient(*this, std::move(name), std::move(owner)));
    // The set does not own the client: the caller does, and destroying the client takes it out
    // again through Leave.
    m_clients.insert(client.get());
    return client;
}

void Hub::Listen(Audience audience, ChangeListener& listener) {
    // There is one place for each audience, so a second listener takes the place of the first.
    m_listeners[static_cast<std::size_t>(audience)] = &listener;
}

void Hub::Unlisten(Audience audience) {
    m_listeners[static_cast<std::size_t>(audience)] = nullptr;
}

bool Hub::Connected() const {
    // An open line is not enough: m_answered is cleared whenever the line changes and set by the
    // first real answer after that.
    return m_link.State().connected && m_link.State().answering && m_answered;
}

std::string Hub::Reason() const {
    // Tested from the line upwards, so the most basic cause is named. The text is empty exactly
    // when Connected is true.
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

void Hub::SetRoutes(HubClient& client, const RouteSet& routes, Finished finished) {
    SetRoutesInOrder(client, RouteList(routes.begin(), routes.end()), std::move(finished));
}

// All routes make up one job, and the locks are checked for the whole list first: one output
// locked by another owner refuses everything before any command is sent. The list needs at least
// one route, since Refuse and Pump read the job's current command without asking whether there is
// one.
void Hub::SetRoutesInOrder(HubClient& client, const RouteList& routes, Finished finished) {
    HubClient::Job job{client.Name(), {}, 0, std::move(finished)};
    std::uint8_t outputs = 0;
    for (const auto& [output, input] : routes) {
        // Numbers from 1 become numbers from 0: output 2 and input 5 are sent as 1 and 4, and set
        // bit 1 of the mask, which is 2. The mask has room for outputs 1 to 8.
        job.commands.push_back({session::Request::Route(output - 1, input - 1),
                                "route " + std::to_string(output) + " " + std::to_string(input)});
        outputs |= static_cast<std::uint8_t>(1U << (output - 1));
    }
    if (std::string why = LockProblem(client.Owner(), outputs); !why.empty())
        return Refuse(job, Outcome::kLocked, std::move(why));
    Enqueue(client, std::move(job));
}

void Hub::ReadRoutes(HubClient& client, Finished finished) {
    Enqueue(
        client,
        {client.Name(), {{session::Request::ReadRoutes(), "read routes"}}, 0, std::move(finished)});
}

// The input counts from 0 here; only the text for people adds 1.
void Hub::ReadEdid(HubClient& client, int input, Finished finished) {
    Enqueue(client, {client.Name(),
                     {{session::Request::ReadEdid(input),
                       "read the EDID settings of input " + std::to_string(input + 1)}},
                     0,
                     std::move(finished)});
}

void Hub::ApplyEdid(HubClient& client, int input, const PortEdidConfig& config, Finished finished) {
    Enqueue(client, {client.Name(),
                     {{session::Request::ApplyEdid(input, config),
                       "apply the EDID settings of input " + std::to_string(input + 1)}},
                     0,
                     std::move(finished)});
}

void Hub::Forward(HubClient& client, session::Request request, Finished finished) {
    // Copied before the request is moved into the job below.
    std::string what = request.frame;
    // The output counts from 0 here, unlike in SetRoutesInOrder. Other kinds of request touch no
    // output, so their mask of 0 passes any lock.
    const std::uint8_t outputs = request.kind == session::RequestKind::kRoute
                                     ? static_cast<std::uint8_t>(1U << request.output)
                                     : 0;
    HubClient::Job job{
        client.Name(), {{std::move(request), std::move(what)}}, 0, std::move(finished)};
    if (std::string why = LockProblem(client.Owner(), outputs); !why.empty())
        return Refuse(job, Outcome::kLocked, std::move(why));
    Enqueue(client, std::move(job));
}

// Names the first output in the mask that another owner holds, or returns an empty string when
// none is in the way. Owners are compared, not names, so a client that was renamed keeps its
// locks.
std::string Hub::LockProblem(std::string_view owner, std::uint8_t outputs) const {
    const Locks& locks = GetLocks();
    for (std::size_t i = 0; i < locks.size(); ++i) {
        if ((outputs & (1U << i)) != 0 && !locks[i].empty() && locks[i] != owner)
            return LockedMessage(static_cast<int>(i + 1), locks[i]);
    }
    return {};
}

void Hub::SetLocks(HubClient& client, const LockRequest& request) {
    // The work is done on a copy: when one output is refused by the throw below, nothing of the
    // request is stored.
    Locks locks = GetLocks();
    std::uint8_t changed = 0;
    for (const auto& [output, action] : request) {
        std::string& owner = locks[static_cast<std::size_t>(output - 1)];
        const bool others = !owner.empty() && owner != client.Owner();
        if (others && action != LockAction::kForce) {
            m_metrics.CountRefused(client.Name(), Outcome::kLocked);
            throw LockRefused(LockedMessage(output, owner));
        }
        // Only kLock sets an owner. Forcing another's lock therefore opens it and does not take it
        // over.
        std::string wanted = action == LockAction::kLock ? client.Owner() : std::string();
        // Compared before the owner is overwritten, so only real changes count: new holders on
        // outputs 1 and 3 give a mask of 5, and locking what the client already holds gives 0.
        if (owner != wanted)
            changed |= static_cast<std::uint8_t>(1U << (output - 1));
        owner = std::move(wanted);
    }
    if (changed == 0)
        return;
    m_store.SetLocks(locks);
    Broadcast({ChangeKind::kLocks, changed, client.Name(), &client, {}});
}

void Hub::SetLabels(HubClient& client, const Labels& labels) {
    if (const std::string why = LabelsProblem(labels); !why.empty())
        throw BadInput(why);
    m_store.SetLabels(labels);
    Broadcast({ChangeKind::kLabels, 0, client.Name(), &client, {}});
}

void Hub::PutScene(HubClient& client, const std::string& name, const RouteSet& routes) {
    if (const std::string why = SceneNameProblem(name); !why.empty())
        throw BadInput(why);
    // Only new scenes: one kept from before still works everywhere but in Home Assistant.
    if (MeansNone(name) && m_store.GetScenes().count(name) == 0)
        throw BadInput("\"" + name + "\" stands for no scene at all");
    m_store.PutScene(name, routes);
    Broadcast({ChangeKind::kScenes, 0, client.Name(), &client, name});
}

bool Hub::DeleteScene(HubClient& client, const std::string& name) {
    if (!m_store.DeleteScene(name))
        return false;
    // Sent after the deletion: a listener that looks the name up finds nothing, and by that knows
    // the scene is gone.
    Broadcast({ChangeKind::kScenes, 0, client.Name(), &client, name});
    return true;
}

// Calls the job's callback at once, before the function that was asked returns. A caller must be
// ready for its answer to come that early.
void Hub::Refuse(HubClient::Job& job, Outcome::Kind kind, std::string why) {
    m_metrics.CountCommand(job.commands[job.next].request.kind, kind);
    m_metrics.CountRefused(job.by, kind);
    Outcome outcome{kind, job.commands[job.next].what, {}, std::move(why)};
    const Finished finished = std::move(job.finished);
    finished(outcome);
}

void Hub::Enqueue(HubClient& client, HubClient::Job job) {
    const session::SwitchState& state = m_link.State();
    if (m_stopped)
        return Refuse(job, Outcome::kOffline, "the service is stopping");
    if (!state.connected)
        return Refuse(job, Outcome::kOffline, "the switch is offline");
    // Only the polls find out whether it answers again; every other request is answered at
    // once rather than after a time-out that is all but certain.
    if (!state.answering && &client != m_poller.get())
        return Refuse(job, Outcome::kOffline, "the switch is not answering");
    // The queue's front job is the one at the switch, so it does not count as waiting: a client
    // may have one under way and kMaxWaitingRequests behind it.
    if (client.m_jobs.size() > kMaxWaitingRequests)
        return Refuse(job, Outcome::kBusy,
                      std::to_string(kMaxWaitingRequests) +
                          " requests of this client wait already; send more when they are done");
    client.m_jobs.push_back(std::move(job));
    Pump(client);
}

// Submits the client's next command unless one is already out. The answer of the job that just
// ended, passed in by Advance, is put first in the list, ahead of any refusals found here. The
// client must not be touched once the callbacks begin.
void Hub::Pump(HubClient& client, Finished finished, const Outcome& outcome) {
    // Answers are given after the loop: an answer may end the client.
    std::vector<std::pair<Finished, Outcome>> refused;
    if (finished)
        refused.emplace_back(std::move(finished), outcome);
    while (client.m_ticket == 0 && !client.m_jobs.empty()) {
        HubClient::Job& job = client.m_jobs.front();
        const HubClient::Command& command = job.commands[job.next];
        std::optional<session::Ticket> ticket;
        if (!m_stopped)
            ticket = m_link.Submit(command.request);
        // The link did not take the command. The whole job is given up, even if its earlier
        // commands were carried out, and the loop goes on to the next job until one is taken or
        // none is left.
        if (!ticket) {
            m_metrics.CountCommand(command.request.kind, Outcome::kOffline);
            m_metrics.CountRefused(job.by, Outcome::kOffline);
            refused.emplace_back(
                std::move(job.finished),
                Outcome{Outcome::kOffline,
                        command.what,
                        {},
                        m_stopped ? "the service is stopping" : "the switch is offline"});
            client.m_jobs.pop_front();
            continue;
        }
        m_lastSubmit = std::chrono::steady_clock::now();
        // Name and kind are copied into the ticket, because the client may be gone when the answer
        // arrives.
        m_tickets[*ticket] = {&client, job.by, command.request.kind, m_lastSubmit};
        client.m_ticket = *ticket;
    }
    for (auto& [told, why] : refused)
        told(why);
}

void Hub::Leave(HubClient& client) {
    m_clients.erase(&client);
    if (client.m_ticket != 0) {
        const auto owner = m_tickets.find(client.m_ticket);
        // A command that could still be withdrawn will bring no answer, so its ticket is forgotten
        // as well.
        if (m_link.Withdraw(client.m_ticket))
            m_tickets.erase(owner);
        else if (owner != m_tickets.end())
            owner->second.client = nullptr;  // in flight: what it changes is still theirs
    }
    // The callbacks of the waiting jobs are destroyed without being called.
    client.m_jobs.clear();
    client.m_hub = nullptr;
}

void Hub::Advance(const session::Event& event) {
    // Taken out of the map before Pump files the next ticket; the node keeps the entry alive until
    // this function ends. The caller must have made sure that the ticket is there.
    auto node = m_tickets.extract(event.ticket);
    const TicketOwner& owner = node.mapped();
    // A write that timed out may still have worked. Its sender is remembered, so that a change
    // found by a later read is put down to them.
    if (IsWrite(owner.kind) && event.kind == session::EventKind::kTimedOut)
        m_unansweredBy = owner.by;
    const Outcome::Kind kind = OutcomeOf(event.kind);
    m_metrics.CountCommand(owner.kind, kind);
    // Only these two are answers from the switch; a time-out would distort the measured answer
    // times.
    if (kind == Outcome::kDone || kind == Outcome::kRefused)
        m_metrics.ObserveAnswer(std::chrono::steady_clock::now() - owner.submitted);
    HubClient* client = owner.client;
    if (client == nullptr)
        return;
    client->m_ticket = 0;
    HubClient::Job& job = client->m_jobs.front();
    // Made before the index moves on and before the job is removed, since it is built from the
    // job's current command.
    const Outcome outcome{kind, job.commands[job.next].what, event.text,
                          kind == Outcome::kOffline ? "the switch is offline" : ""};
    Finished finished;
    // A job ends at its first failure or after its last command. With three commands, next goes to
    // 1 and 2 while the job stays in front, and at 3 it ends; a failure of the second leaves the
    // third unsent.
    if (outcome.kind != Outcome::kDone || ++job.next == job.commands.size()) {
        finished = std::move(job.finished);
        client->m_jobs.pop_front();
    }
    // In the middle of a job the callback passed here is empty, and Pump just submits the next
    // command.
    Pump(*client, std::move(finished), outcome);
}

void Hub::OnSwitchEvent(const session::Event& event) {
    switch (event.kind) {
        case session::EventKind::kNotAnswering:
            Log(Priority::kWarning, Reason() + "; asking again now and then");
            break;
        case session::EventKind::kAnswering:
            Log(Priority::kNotice, "the switch answers again");
            break;
        case session::EventKind::kTimedOut:
        case session::EventKind::kOffline:
        case session::EventKind::kNoise:
            break;
        default:
            // The kinds not named above are taken as proof that the switch answers on this line.
            m_answered = true;
            break;
    }
    std::string by;
    const HubClient* client = nullptr;
    if (const auto owner = m_tickets.find(event.ticket); owner != m_tickets.end()) {
        by = owner->second.by;
        client = owner->second.client;
        Advance(event);
    } else if (event.ticket == 0) {
        by = kFrontPanel;
    } else {
        // The session's own read after a connect, or after a write that went unanswered.
        by = m_unansweredBy.empty() ? std::string(kPoll) : m_unansweredBy;
        m_metrics.CountCommand(session::RequestKind::kReadRoutes, OutcomeOf(event.kind));
    }
    // The routes have now been read back, which settles the unanswered write. The name was copied
    // above, so this event still bears it.
    if (event.kind == session::EventKind::kRoutesAnswered)
        m_unansweredBy.clear();
    // Comes after Advance, so a finished request is answered before the listeners hear of the
    // change it made.
    if (event.routesChanged != 0)
        Broadcast({ChangeKind::kRoutes, event.routesChanged, by, client, {}});
    NoteConnection();
}

void Hub::OnLineChanged(bool up, const std::string& why) {
    // The first time the line comes up is not a reconnect: m_wasUp is still false then, and stays
    // true ever after.
    if (up && m_wasUp)
        m_metrics.CountReconnect();
    m_wasUp = m_wasUp || up;
    m_lineReason = up ? std::string() : why;
    m_answered = false;
    NoteConnection();
}

// Told when it comes or goes; why it is away is in the state, which follows the line's tries.
void Hub::NoteConnection() {
    if (Connected() == m_toldConnected)
        return;
    m_toldConnected = Connected();
    Broadcast({ChangeKind::kConnection, 0, {}, nullptr, {}});
}

std::string Hub::MetricsText() const {
    MetricsNow now;
    now.switchUp = Connected();
    now.routes = m_link.State().routes;
    // Builds a mask of the locked outputs: locks on outputs 1 and 4 give 9.
    for (std::size_t output = 0; output < GetLocks().size(); ++output)
        now.locked |= GetLocks()[output].empty() ? 0 : static_cast<std::uint8_t>(1U << output);
    now.process = ReadProcess();
    for (const HubClient* client : m_clients) {
        // The hub's own poll client is not counted among the clients.
        if (client != m_poller.get())
            ++now.clients[std::string(FaceOf(client->Name()))];
    }
    return m_metrics.Text(now);
}

void Hub::Broadcast(const Change& change) {
    // Called directly, one after the other, so the method that made the change returns only when
    // the listeners are done.
    for (ChangeListener* listener : m_listeners) {
        if (listener != nullptr)
            listener->OnChange(change);
    }
}

// Reads the routes when the line has been quiet for a poll period, so that a change made on
// the switch's front panel is seen even by a switch that does not report it; and asks a switch
// that stopped answering until it answers again.
void Hub::ArmPoll() {
    // A poll period of 0 turns the regular reads off, but the timer still fires every 10 seconds
    // for a switch that has stopped answering.
    const std::chrono::milliseconds period =
        m_options.poll.count() > 0 ? m_options.poll : std::chrono::milliseconds(kProbe);
    m_pollTimer.expires_after(period);
    m_pollTimer.async_wait([this, period](const boost::system::error_code& error) {
        if (error || m_stopped)
            return;
        const session::SwitchState& state = m_link.State();
        const bool idle =
            !m_link.Busy() && std::chrono::steady_clock::now() - m_lastSubmit >= period;
        // Nothing is added while an earlier poll still waits, so reads do not pile up. A switch
        // that does not answer is asked whether or not the line was quiet; one that answers is
        // read only with a poll period set and no command submitted for that long.
        if (state.connected && m_poller->m_jobs.empty() &&
            (!state.answering || (m_options.poll.count() > 0 && idle)))
            ReadRoutes(*m_poller, [](const Outcome&) {});
        ArmPoll();
    });
}

}  // namespace service
