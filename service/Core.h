// What every client of korvexd shares: the switch (through its connection), the labels and
// scenes, and the numbered events that tell of every change. The API, the line share and MQTT
// act through it, so that a change made by any of them reaches all the others.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/EventFeed.h"
#include "service/Json.h"
#include "service/StateStore.h"
#include "service/SwitchConnection.h"

namespace service {

// How a command to the switch ended.
struct Outcome {
    enum Kind { kDone, kRefused, kTimedOut, kOffline };
    Kind kind = kDone;
    std::string what;   // the command, as a message names it
    std::string reply;  // the switch's reply, for a refusal

    // "route 2 3: the switch refused it (S0900L)", "... no answer within 2000 ms", ...
    std::string Message(int timeoutMs) const;
};

class Core : public SwitchConnection::Listener {
public:
    using Finished = std::function<void(const Outcome& outcome)>;

    Core(std::string name, SwitchConnection& connection, StateStore& store, int timeoutMs);

    const std::string& Name() const { return m_name; }
    int TimeoutMs() const { return m_timeoutMs; }
    SwitchConnection& Connection() { return m_connection; }
    EventFeed& Events() { return m_events; }
    const Labels& GetLabels() const { return m_store.GetLabels(); }
    const Scenes& GetScenes() const { return m_store.GetScenes(); }

    // The whole state as GET /api/v1/state gives it; built again only after a change.
    const std::string& StateJson();

    // Routes each output of `routes` in output order, each once the one before is acknowledged;
    // the first failure ends it.
    void ApplyRoutes(const RouteSet& routes, Finished finished);
    void ReadRoutes(Finished finished);
    // An input's (0..3) settings, read from the switch into its state.
    void ReadEdid(int input, Finished finished);
    void ApplyEdid(int input, const PortEdidConfig& config, Finished finished);

    // Told of every change after it is published: "route", "connection", "labels", "scenes".
    using Observer = std::function<void(const std::string& type)>;
    void AddObserver(Observer observer) { m_observers.push_back(std::move(observer)); }

    // Each stores first (throws StoreError, BadInput) and tells of the change.
    void SetLabels(const Labels& labels);
    void PutScene(const std::string& name, const RouteSet& routes);
    bool DeleteScene(const std::string& name);

    // SwitchConnection::Listener
    void OnSwitchEvent(const session::Event& event) override;
    void OnConnectionChanged(bool connected) override;

private:
    void Run(session::Request request, std::string what, Finished finished);
    void ApplyRoute(RouteSet::const_iterator next, RouteSet::const_iterator end,
                    const std::shared_ptr<const RouteSet>& routes, Finished finished);
    void Publish(const std::string& type, const Json::Value& data);

    std::string m_name;
    SwitchConnection& m_connection;
    StateStore& m_store;
    int m_timeoutMs;
    EventFeed m_events;
    std::string m_stateJson;
    std::optional<std::uint64_t> m_stateJsonId;
    std::vector<Observer> m_observers;
};

// The routes as korvexctl --json routes gives them: {"1":3,...}, null for one not known.
Json::Value RoutesJson(const session::SwitchState& state);

}  // namespace service
