// The HTTP API under /api/v1: what each request does, as a table of paths and methods. Requests
// that need the switch answer when it has; every refusal is a JSON error with a fitting status,
// and nothing reaches the switch from a request that was refused.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/Core.h"
#include "service/Http.h"
#include "service/Security.h"

namespace service {

class Api {
public:
    using Respond = std::function<void(Response response)>;

    Api(Core& core, const Security& security);

    // Handles a request whose path starts with /api/v1/, once its Host, token and Origin have
    // been checked; `respond` is called exactly once, from the loop.
    void Handle(const Request& request, Respond respond);

private:
    // Each handler leaves `respond` alone until what it takes has been checked: a refusal is
    // answered by Handle.
    void State(Respond& respond);
    void PutRoutes(const Request& request, Respond& respond);
    void ReadRoutes(Respond& respond);
    void Edid(const Request& request, int input, bool cta, Respond& respond);
    void PutLabels(const Request& request, Respond& respond);
    // GET, PUT and DELETE a scene; POST applies it.
    void Scene(const Request& request, const std::string& name, Respond& respond);
    void Session(const Request& request, Respond& respond);
    // The error of a command the switch did not carry out.
    Response Failure(const Outcome& outcome) const;
    // Answers with the routes once the command is done.
    Core::Finished AnswerWithRoutes(Respond respond);

    Core& m_core;
    const Security& m_security;
};

// The segments of a request target's path, each percent-decoded, without its query:
// "/api/v1/scenes/Film%201" gives api, v1, scenes, "Film 1". nullopt when malformed.
std::optional<std::vector<std::string>> PathSegments(std::string_view target);

}  // namespace service
