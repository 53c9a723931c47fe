/*
 * Turns HTTP requests into calls on the hub and the results into HTTP answers. Handle splits the
 * path and picks a handler by its segments and the method. Handlers that work on stored data
 * answer before they return; those that need the switch give the hub a callback that owns respond
 * and answers with the outcome. Bad input is thrown and becomes a status in Handle, so a handler
 * must parse the request before it moves respond away. The callbacks capture this, so the Api must
 * outlive them.
 */
#include "service/Api.h"

#include <stdexcept>

#include "edid/CtaEdid.h"
#include "edidjson/RoutesJson.h"
#include "edidjson/SettingsJson.h"
#include "protocol/Digits.h"
#include "service/Json.h"
#include "service/Log.h"

namespace service {
namespace {

// There is no default label, so a compiler can warn when a new kind is left out. kDone leaves the
// switch and gives 200, though Failure is called only for the other kinds.
http::status StatusOf(Outcome::Kind kind) {
    switch (kind) {
        case Outcome::kRefused:
            return http::status::bad_gateway;
        case Outcome::kTimedOut:
            return http::status::gateway_timeout;
        case Outcome::kOffline:
            return http::status::service_unavailable;
        case Outcome::kBusy:
            return http::status::too_many_requests;
        case Outcome::kLocked:
            return http::status::locked;
        case Outcome::kDone:
            break;
    }
    return http::status::ok;
}

// Rethrows with a prefix but as the same type, so that Handle still answers 400.
Json::Value Body(const HttpRequest& request) {
    try {
        return ParseJson(request.body());
    } catch (const BadInput& error) {
        throw BadInput(std::string("the body is not JSON: ") + error.what());
    }
}

// The sizes are compared first because std::equal reads as many elements from expected as path
// has; a longer path would run past its end.
bool Is(const std::vector<std::string>& path, std::initializer_list<std::string_view> expected) {
    return path.size() == expected.size() && std::equal(path.begin(), path.end(), expected.begin());
}

}  // namespace

// Splits at slashes before decoding, so an encoded slash stays within its segment: "/x/a%2Fb?q=1"
// gives "x" and "a/b". A trailing slash adds an empty last segment, so "/x/" is not the same path
// as "/x". Returns nullopt for a missing leading slash or a broken escape.
std::optional<std::vector<std::string>> PathSegments(std::string_view target) {
    target = target.substr(0, target.find('?'));
    if (!target.starts_with('/'))
        return std::nullopt;
    std::vector<std::string> segments;
    // at may equal the size once, which is how the empty segment after a final slash, or of the
    // path "/", gets stored.
    for (std::size_t at = 1; at <= target.size();) {
        const std::size_t end = std::min(target.find('/', at), target.size());
        std::string segment;
        for (std::size_t i = at; i < end; ++i) {
            if (target[i] != '%') {
                segment += target[i];
                continue;
            }
            // Both digits must lie within this segment, so "%4" at its end is malformed. "%41"
            // gives 4 * 16 + 1 = 65, the letter A.
            const int high = i + 2 < end ? HexDigitValue(target[i + 1]) : -1;
            const int low = i + 2 < end ? HexDigitValue(target[i + 2]) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            segment += static_cast<char>(high * 16 + low);
            i += 2;
        }
        segments.push_back(std::move(segment));
        at = end + 1;
    }
    return segments;
}

Api::Api(Hub& hub, ChangeEvents& events, Security& security)
    : m_hub(hub), m_events(events), m_security(security) {}

void Api::Handle(const HttpRequest& request, HubClient& client,
                 const boost::asio::ip::address& peer, Respond respond) {
    const std::optional<std::vector<std::string>> path = PathSegments(View(request.target()));
    if (!path) {
        respond(ErrorResponse(http::status::bad_request, "the path is malformed"));
        return;
    }
    // The first two segments are skipped without being compared here. The min keeps the iterator
    // in range: a path of one or two segments leaves rest empty and ends at the 404 below.
    const std::vector<std::string> rest(path->begin() + std::min<std::size_t>(2, path->size()),
                                        path->end());
    const http::verb method = request.method();
    // The path is matched before the method, so an unknown resource gets 404 and a known one with
    // the wrong method gets 405 with the methods it takes. The handlers below reach the catch
    // clauses only with what they throw before returning, not with what a later callback throws.
    try {
        if (Is(rest, {"state"})) {
            if (method != http::verb::get)
                return respond(MethodNotAllowed("GET"));
            return State(client, respond);
        }
        if (Is(rest, {"routes"})) {
            if (method != http::verb::put)
                return respond(MethodNotAllowed("PUT"));
            return PutRoutes(request, client, respond);
        }
        if (Is(rest, {"routes", "read"})) {
            if (method != http::verb::post)
                return respond(MethodNotAllowed("POST"));
            return ReadRoutes(client, respond);
        }
        if ((rest.size() == 2 || (rest.size() == 3 && rest[2] == "cta")) && rest[0] == "edid") {
            // PortNumberOf counts from 1 and gives 0 for text that is no port. The handlers count
            // from 0, hence the input - 1 below.
            const int input = PortNumberOf(rest[1]);
            if (input == 0)
                return respond(ErrorResponse(http::status::not_found,
                                             "input \"" + rest[1] + "\" is not 1 to 4"));
            const bool cta = rest.size() == 3;
            if (method != http::verb::get && (cta || method != http::verb::put))
                return respond(MethodNotAllowed(cta ? "GET" : "GET, PUT"));
            return Edid(request, client, input - 1, cta, respond);
        }
        if (Is(rest, {"locks"})) {
            if (method == http::verb::get)
                return GetLocks(client, respond);
            if (method != http::verb::put)
                return respond(MethodNotAllowed("GET, PUT"));
            return PutLocks(request, client, respond);
        }
        if (Is(rest, {"labels"})) {
            if (method != http::verb::put)
                return respond(MethodNotAllowed("PUT"));
            return PutLabels(request, client, respond);
        }
        // "apply" is recognised only as the third segment, so a scene may itself be named "apply".
        if ((rest.size() == 2 || (rest.size() == 3 && rest[2] == "apply")) && rest[0] == "scenes") {
            const bool apply = rest.size() == 3;
            if (apply && method != http::verb::post)
                return respond(MethodNotAllowed("POST"));
            // Scene is not told about apply and infers it from POST, so a POST without it must be
            // stopped here, or it would switch the routes.
            if (!apply && method != http::verb::get && method != http::verb::put &&
                method != http::verb::delete_)
                return respond(MethodNotAllowed("GET, PUT, DELETE"));
            return Scene(request, client, rest[1], respond);
        }
        if (Is(rest, {"session"})) {
            if (method != http::verb::post)
                return respond(MethodNotAllowed("POST"));
            return SignIn(request, peer, respond);
        }
        respond(ErrorResponse(http::status::not_found, "no such resource"));
    } catch (const BadInput& error) {
        respond(ErrorResponse(http::status::bad_request, error.what()));
    } catch (const LockRefused& error) {
        respond(ErrorResponse(http::status::locked, error.what()));
    } catch (const StoreError& error) {
        // Logged as well, because a store failure concerns whoever runs the service; the two cases
        // above are answered to the client only.
        Log(Priority::kError, error.what());
        respond(ErrorResponse(http::status::internal_server_error, error.what()));
    }
}

void Api::State(const HubClient& client, Respond& respond) {
    respond(JsonResponse(http::status::ok, m_events.StateJson(client.Owner()) + "\n"));
}

void Api::GetLocks(const HubClient& client, Respond& respond) {
    respond(JsonResponse(http::status::ok,
                         CompactJson(LocksJson(m_hub.GetLocks(), client.Owner())) + "\n"));
}

// The request is read in full before the hub is called, so a bad body changes no lock. The answer
// is the lock state after the change, as a GET would give it.
void Api::PutLocks(const HttpRequest& request, HubClient& client, Respond& respond) {
    m_hub.SetLocks(client, ReadLockRequest(Body(request)));
    GetLocks(client, respond);
}

HttpResponse Api::Failure(const Outcome& outcome) const {
    return ErrorResponse(StatusOf(outcome.kind), outcome.Message(m_hub.TimeoutMs()));
}

// Builds the callback shared by setting routes, reading them and applying a scene. The body comes
// from the hub's routes at the time the outcome arrives, not from the routes that were asked for.
Hub::Finished Api::AnswerWithRoutes(Respond respond) {
    return [this, respond = std::move(respond)](const Outcome& outcome) {
        if (outcome.kind != Outcome::kDone)
            return respond(Failure(outcome));
        Json::Value body(Json::objectValue);
        body["routes"] = edidjson::RoutesJson(m_hub.Switch().routes);
        respond(JsonResponse(http::status::ok, CompactJson(body) + "\n"));
    };
}

void Api::PutRoutes(const HttpRequest& request, HubClient& client, Respond& respond) {
    // Parsed before respond is moved: if this throws, Handle still needs respond for the 400.
    const RouteSet routes = ReadRouteSet(Body(request));
    m_hub.SetRoutes(client, routes, AnswerWithRoutes(std::move(respond)));
}

void Api::ReadRoutes(HubClient& client, Respond& respond) {
    m_hub.ReadRoutes(client, AnswerWithRoutes(std::move(respond)));
}

void Api::Edid(const HttpRequest& request, HubClient& client, int input, bool cta,
               Respond& respond) {
    if (request.method() == http::verb::put) {
        PortEdidConfig config{};
        try {
            config = edidjson::ParseSettings(request.body());
        } catch (const edidjson::SettingsError& error) {
            // Handle has no clause for SettingsError, so it is turned into the type that gives
            // 400.
            throw BadInput(error.what());
        }
        m_hub.ApplyEdid(
            client, input, config,
            [this, config, respond = std::move(respond)](const Outcome& outcome) {
                if (outcome.kind != Outcome::kDone)
                    return respond(Failure(outcome));
                respond(JsonResponse(http::status::ok, edidjson::SettingsFileText(config)));
            });
        return;
    }
    m_hub.ReadEdid(
        client, input, [this, input, cta, respond = std::move(respond)](const Outcome& outcome) {
            if (outcome.kind != Outcome::kDone)
                return respond(Failure(outcome));
            // Dereferenced without a test: a kDone outcome is taken to mean that the hub now holds
            // this input's settings, so the check above has to come first.
            const PortEdidConfig& config = *m_hub.Switch().edid[input];
            if (!cta)
                return respond(JsonResponse(http::status::ok, edidjson::SettingsFileText(config)));
            std::optional<CtaEdid> edid;
            try {
                // Caught here because the callback may run after Handle has returned, and Handle
                // has no clause for this type.
                edid = EncodeCtaEdid(config);
            } catch (const std::length_error& error) {
                return respond(
                    ErrorResponse(http::status::internal_server_error,
                                  std::string("the set does not fit in an EDID: ") + error.what()));
            }
            // An empty result means that the settings are valid but are of a mode without an EDID
            // of its own, so the answer is 409 and not a server error. The message counts inputs
            // from 1 again.
            if (!edid)
                return respond(ErrorResponse(
                    http::status::conflict,
                    "input " + std::to_string(input + 1) +
                        " is not in \"PC Set EDID Mode\": only a composed set has an EDID"));
            // 11 is Beast's notation for HTTP/1.1. The body is the raw bytes, with no-store
            // because the same path gives other bytes once the settings change; prepare_payload
            // comes last, as it takes the length from the finished body.
            HttpResponse response(http::status::ok, 11);
            response.set(http::field::content_type, "application/octet-stream");
            response.set(http::field::cache_control, "no-store");
            response.body().assign(edid->begin(), edid->end());
            response.prepare_payload();
            respond(std::move(response));
        });
}

void Api::PutLabels(const HttpRequest& request, HubClient& client, Respond& respond) {
    const Labels labels = ReadLabels(Body(request));
    m_hub.SetLabels(client, labels);
    respond(JsonResponse(http::status::ok, CompactJson(LabelsJson(labels)) + "\n"));
}

void Api::Scene(const HttpRequest& request, HubClient& client, const std::string& name,
                Respond& respond) {
    // Checked for each method before the hub sees the name, so an unusable name gets 400 even
    // where a lookup would give 404.
    if (const std::string why = SceneNameProblem(name); !why.empty())
        throw BadInput(why);
    const http::verb method = request.method();
    // PUT is handled ahead of the lookup because it may create the scene; the other methods need
    // one that exists.
    if (method == http::verb::put) {
        const RouteSet routes = ReadRouteSet(Body(request));
        m_hub.PutScene(client, name, routes);
        return respond(JsonResponse(http::status::ok, CompactJson(RouteSetJson(routes)) + "\n"));
    }
    // The iterator is compared with the end of a second GetScenes call, so both calls have to
    // return the same map by reference.
    const auto found = m_hub.GetScenes().find(name);
    if (found == m_hub.GetScenes().end())
        return respond(
            ErrorResponse(http::status::not_found, "there is no scene \"" + name + "\""));
    if (method == http::verb::get)
        return respond(
            JsonResponse(http::status::ok, CompactJson(RouteSetJson(found->second)) + "\n"));
    if (method == http::verb::delete_) {
        // Deletes by name; found must not be used after this, since its element may be gone.
        m_hub.DeleteScene(client, name);
        HttpResponse response(http::status::no_content, 11);
        response.prepare_payload();
        return respond(std::move(response));
    }
    // Only POST is left here, which Handle lets through for apply alone. The answer has the same
    // form as that of PUT routes.
    m_hub.SetRoutes(client, found->second, AnswerWithRoutes(std::move(respond)));
}

void Api::SignIn(const HttpRequest& request, const boost::asio::ip::address& peer,
                 Respond& respond) {
    const Json::Value body = Body(request);
    // isObject has to come first, since JsonCpp does not allow a lookup by name in an array or a
    // string. A missing token reads as null, fails isString and gives 400 as well.
    if (!body.isObject() || !body["token"].isString())
        throw BadInput("the body is {\"token\": TOKEN}");
    switch (m_security.CheckSignIn(body["token"].asString(), peer)) {
        case Security::TokenCheck::kGood:
            break;
        case Security::TokenCheck::kTooFast:
            return respond(TooFast());
        case Security::TokenCheck::kMissing:
        // Answered like a wrong token, so the reply does not tell the two apart.
        case Security::TokenCheck::kWrong:
            return respond(ErrorResponse(http::status::unauthorized, "wrong token"));
    }
    HttpResponse response(http::status::no_content, 11);
    // Reached only with kGood. Where no token is required, sign-in still succeeds with 204, but no
    // cookie is set.
    if (m_security.TokenRequired())
        response.set(http::field::set_cookie, m_security.SessionCookie());
    response.prepare_payload();
    respond(std::move(response));
}

}  // namespace service
