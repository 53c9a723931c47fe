/*
 * Sends commands to the switch and turns changes into numbered events. A command goes through Run
 * to the connection, and the event that answers it becomes an Outcome for the caller; route and
 * connection changes arrive separately through the listener methods. Labels and scenes go to the
 * store instead. All these changes end in Publish, and the number it uses up also marks the cached
 * state text as stale, so a change that bypassed Publish would not show in StateJson.
 */
#include "service/Core.h"

#include "session/Request.h"

namespace service {

std::string Outcome::Message(int timeoutMs) const {
    switch (kind) {
        case kDone:
            return what + ": done";
        case kRefused:
            return what + ": the switch refused it (" + reply + ")";
        case kTimedOut:
            return what + ": no answer within " + std::to_string(timeoutMs) + " ms";
        case kOffline:
            break;
    }
    return what + ": the switch is offline";
}

// Ports count from 0 in the switch state and from 1 in JSON: routes[1] holding 2 becomes "2":3.
Json::Value RoutesJson(const session::SwitchState& state) {
    Json::Value routes(Json::objectValue);
    for (std::size_t output = 0; output < state.routes.size(); ++output) {
        const std::optional<std::int32_t>& input = state.routes[output];
        routes[std::to_string(output + 1)] = input ? Json::Value(*input + 1) : Json::Value();
    }
    return routes;
}

Core::Core(std::string name, SwitchConnection& connection, StateStore& store, int timeoutMs)
    : m_name(std::move(name)), m_connection(connection), m_store(store), m_timeoutMs(timeoutMs) {
    m_connection.AddListener(this);
}

// The reference is to the cached text, which a later rebuild overwrites. m_stateJsonId starts
// empty and so equals no number, which makes the first call build.
const std::string& Core::StateJson() {
    // Every change is an event: the last event's number says whether the text is still true.
    if (m_stateJsonId == m_events.LastId())
        return m_stateJson;
    Json::Value state(Json::objectValue);
    state["name"] = m_name;
    state["connected"] = m_connection.Connected();
    state["routes"] = RoutesJson(m_connection.State());
    state["labels"] = LabelsJson(m_store.GetLabels());
    state["scenes"] = ScenesJson(m_store.GetScenes());
    state["seq"] = Json::UInt64(m_events.LastId());
    m_stateJson = CompactJson(state);
    m_stateJsonId = m_events.LastId();
    return m_stateJson;
}

void Core::Run(session::Request request, std::string what, Finished finished) {
    m_connection.Submit(
        std::move(request),
        [what = std::move(what), finished = std::move(finished)](const session::Event& event) {
            Outcome outcome{Outcome::kDone, what, {}};
            switch (event.kind) {
                case session::EventKind::kRefused:
                    outcome.kind = Outcome::kRefused;
                    outcome.reply = event.text;
                    break;
                case session::EventKind::kTimedOut:
                    outcome.kind = Outcome::kTimedOut;
                    break;
                case session::EventKind::kOffline:
                    outcome.kind = Outcome::kOffline;
                    break;
                // Only the three kinds above are failures; any other event leaves the outcome at
                // kDone.
                default:
                    break;
            }
            finished(outcome);
        });
}

// The steps run from callbacks, when the caller's set may be gone, so they walk a shared copy. The
// set must hold at least one route, as ApplyRoute reads an entry before it looks for the end.
void Core::ApplyRoutes(const RouteSet& routes, Finished finished) {
    auto shared = std::make_shared<const RouteSet>(routes);
    ApplyRoute(shared->begin(), shared->end(), shared, std::move(finished));
}

// Sends one route and calls itself for the next from the callback. Each callback holds `routes`
// only to keep the set alive that `next` and `end` point into. For {1:3, 2:4} it sends Route(0,
// 2), then Route(1, 3) once the first is done.
void Core::ApplyRoute(RouteSet::const_iterator next, RouteSet::const_iterator end,
                      const std::shared_ptr<const RouteSet>& routes, Finished finished) {
    const auto [output, input] = *next;
    const std::string what = "route " + std::to_string(output) + " " + std::to_string(input);
    Run(session::Request::Route(output - 1, input - 1), what,
        [this, next, end, routes, finished = std::move(finished)](const Outcome& outcome) {
            // `finished` is called once for the whole set, with the outcome of the failed route or
            // of the last one; routes done before a failure stay in place.
            if (outcome.kind != Outcome::kDone || std::next(next) == end)
                finished(outcome);
            else
                ApplyRoute(std::next(next), end, routes, finished);
        });
}

void Core::ReadRoutes(Finished finished) {
    Run(session::Request::ReadRoutes(), "read routes", std::move(finished));
}

void Core::ReadEdid(int input, Finished finished) {
    Run(session::Request::ReadEdid(input),
        "read the EDID settings of input " + std::to_string(input + 1), std::move(finished));
}

void Core::ApplyEdid(int input, const PortEdidConfig& config, Finished finished) {
    Run(session::Request::ApplyEdid(input, config),
        "apply the EDID settings of input " + std::to_string(input + 1), std::move(finished));
}

// Storing comes first, so that when the store throws, no event tells of labels that were not kept.
void Core::SetLabels(const Labels& labels) {
    m_store.SetLabels(labels);
    Publish("labels", LabelsJson(labels));
}

void Core::PutScene(const std::string& name, const RouteSet& routes) {
    m_store.PutScene(name, routes);
    Publish("scenes", ScenesJson(m_store.GetScenes()));
}

bool Core::DeleteScene(const std::string& name) {
    if (!m_store.DeleteScene(name))
        return false;
    Publish("scenes", ScenesJson(m_store.GetScenes()));
    return true;
}

// Publishes only the outputs whose bit is set in routesChanged: 5 (binary 101) gives outputs 1 and
// 3. A changed output whose input is not known is left out, not sent as null.
void Core::OnSwitchEvent(const session::Event& event) {
    if (event.routesChanged == 0)
        return;
    Json::Value routes(Json::objectValue);
    const session::SwitchState& state = m_connection.State();
    for (std::size_t output = 0; output < state.routes.size(); ++output) {
        if (event.routesChanged & (1u << output) && state.routes[output])
            routes[std::to_string(output + 1)] = *state.routes[output] + 1;
    }
    Json::Value data(Json::objectValue);
    data["routes"] = routes;
    Publish("route", data);
}

void Core::OnConnectionChanged(bool connected) {
    Json::Value data(Json::objectValue);
    data["connected"] = connected;
    Publish("connection", data);
}

// The event gets its number before the observers run, so an observer that asks for StateJson gets
// the text with the change in it.
void Core::Publish(const std::string& type, const Json::Value& data) {
    m_events.Publish(type, CompactJson(data));
    for (const Observer& observer : m_observers)
        observer(type);
}

}  // namespace service
