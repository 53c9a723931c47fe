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

#include "service/ChangeEvents.h"
#include "service/Http.h"
#include "service/Hub.h"
#include "service/Security.h"

namespace service {

class Api {
public:
    using Respond = std::function<void(HttpResponse response)>;

    Api(Hub& hub, ChangeEvents& events, Security& security);

    // Handles a request of `client` whose path starts with /api/v1/, once its Host, token and
    // Origin have been checked; `respond` is called exactly once, from the loop, unless the
    // client goes first.
    void Handle(const HttpRequest& request, HubClient& client, const boost::asio::ip::address& peer,
                Respond respond);

private:
    // Each handler leaves `respond` alone until what it takes has been checked: a refusal is
    // answered by Handle.
    void State(const HubClient& client, Respond& respond);
    void GetLocks(const HubClient& client, Respond& respond);
    void PutLocks(const HttpRequest& request, HubClient& client, Respond& respond);
    void PutRoutes(const HttpRequest& request, HubClient& client, Respond& respond);
    void ReadRoutes(HubClient& client, Respond& respond);
    void Edid(const HttpRequest& request, HubClient& client, int input, bool cta, Respond& respond);
    void PutLabels(const HttpRequest& request, HubClient& client, Respond& respond);
    // GET, PUT and DELETE a scene; POST applies it.
    void Scene(const HttpRequest& request, HubClient& client, const std::string& name,
               Respond& respond);
    void SignIn(const HttpRequest& request, const boost::asio::ip::address& peer, Respond& respond);
    // The error of a request the switch or the hub did not carry out.
    HttpResponse Failure(const Outcome& outcome) const;
    // Answers with the routes once the command is done.
    Hub::Finished AnswerWithRoutes(Respond respond);

    Hub& m_hub;
    ChangeEvents& m_events;
    Security& m_security;
};

// The segments of a request target's path, each percent-decoded, without its query:
// "/api/v1/scenes/Film%201" gives api, v1, scenes, "Film 1". nullopt when malformed.
std::optional<std::vector<std::string>> PathSegments(std::string_view target);

}  // namespace service
