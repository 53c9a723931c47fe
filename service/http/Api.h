// The HTTP API under /api/v1: which path and method does what, and each request's handler.
// Requests that need the switch answer when it has; every refusal is a JSON error with a
// fitting status, and nothing reaches the switch from a request that was refused.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/ChangeEvents.h"
#include "service/hub/History.h"
#include "service/http/Http.h"
#include "service/hub/Hub.h"
#include "service/base/Json.h"
#include "service/http/Security.h"

namespace service {

// A path the service answers and the methods it takes there, in the order Allow names them.
struct ApiRoute {
    std::string path;  // "/api/v1/scenes/{name}": {name} stands for any one segment
    std::vector<std::string> methods;
};

class Api {
public:
    using Respond = std::function<void(HttpResponse response)>;

    Api(Hub& hub, ChangeEvents& events, History& history, Security& security);

    // Every route, from the table requests are routed by: what the API document describes.
    static std::vector<ApiRoute> Routes();
    // Whether `target` is the API's (anything under /api/v1/, and /metrics) rather than the
    // page's: it is then asked for the token.
    static bool Serves(std::string_view target);

    // Handles a request of `client` for one of the API's targets, once its Host, token and
    // Origin have been checked; `respond` is called exactly once, from the loop, unless the
    // client goes first, or unless the request is for the events, when `startEvents` is called
    // instead.
    void Handle(const HttpRequest& request, HubClient& client, const boost::asio::ip::address& peer,
                Respond respond, const std::function<void()>& startEvents);

private:
    struct Call;
    struct Endpoint;
    static const std::vector<Endpoint>& Endpoints();

    // Each handler leaves `respond` alone until what it takes has been checked: a refusal is
    // answered by Handle.
    void State(Call& call);
    void GetLocks(Call& call);
    void PutLocks(Call& call);
    void PutRoutes(Call& call);
    void ReadRoutes(Call& call);
    void GetEdid(Call& call);
    void PutEdid(Call& call);
    void GetCta(Call& call);
    void MatchEdid(Call& call);
    void GetLabels(Call& call);
    void PutLabels(Call& call);
    void GetScenes(Call& call);
    void GetScene(Call& call);
    void PutScene(Call& call);
    void DeleteScene(Call& call);
    void ApplyScene(Call& call);
    void GetSchedules(Call& call);
    void PutSchedule(Call& call);
    void DeleteSchedule(Call& call);
    void GetHistory(Call& call);
    void Events(Call& call);
    void SignIn(Call& call);
    void Document(Call& call);
    void GetMetrics(Call& call);
    // What answers a request the hub carried out, made when it has.
    using Answer = std::function<HttpResponse()>;
    // The body read by `read`, or nullopt once a 400 has said why not.
    template <class Read>
    auto Body(Call& call, Read read) -> decltype(ReadJson({}, {}, read).value);
    // Hands `request` to the hub: `answer` when it is done, else the error that says why not.
    void Ask(Call& call, const Request& request, Answer answer);
    // The error of a request the switch or the hub did not carry out.
    HttpResponse Failure(const Outcome& outcome) const;
    Answer RoutesAnswer() const;
    Answer LabelsAnswer() const;
    // The locks as `client` sees them.
    Answer LocksAnswer(const HubClient& client) const;

    Hub& m_hub;
    ChangeEvents& m_events;
    History& m_history;
    Security& m_security;
};

// The segments of a request target's path, each percent-decoded, without its query:
// "/api/v1/scenes/Film%201" gives api, v1, scenes, "Film 1". nullopt when malformed.
std::optional<std::vector<std::string>> PathSegments(std::string_view target);

}  // namespace service
