/*
 * Answers the HTTP API from one table of path patterns, methods and handlers. Handle splits the
 * path, looks for the row that fits, asks the hub whether a GET is allowed and runs the handler
 * with a Call. Handlers that only show held state respond at once; those that need the hub to act
 * go through Ask, which submits a request and responds when its outcome comes. The answer is built
 * only then, so it can show the state after the request. A handler that finds bad input responds
 * itself and returns before Ask.
 */
#include "service/http/Api.h"

#include <stdexcept>

#include "edid/CtaEdid.h"
#include "edidjson/MatchJson.h"
#include "edidjson/RoutesJson.h"
#include "edidjson/SettingsJson.h"
#include "protocol/Digits.h"
#include "service/http/EdidUpload.h"
#include "service/base/Json.h"
#include "service/http/Page.h"
#include "service/http/WebFiles.h"
#include "service/schedule/Document.h"

namespace service {
namespace {

// 4xx is for what the client can change or wait out (kBusy is 429, kLocked 423), 5xx for what
// failed behind the API (kRefused 502, kTimedOut 504, kOffline 503).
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
        case Outcome::kBadInput:
            return http::status::bad_request;
        case Outcome::kNotFound:
            return http::status::not_found;
        case Outcome::kStoreError:
            return http::status::internal_server_error;
        case Outcome::kNotAllowed:
            return http::status::forbidden;
        case Outcome::kDone:
            break;
    }
    return http::status::ok;
}

// The reader for Body where any JSON document will do: SignIn checks the shape itself, PutSchedule
// passes the document on to the hub.
Json::Value Itself(const Json::Value& value) {
    return value;
}

}  // namespace

// Cuts at the slashes before it decodes, so an encoded slash stays inside its segment:
// "/a%2Fb/c?x=1" gives "a/b" and "c". Gives nullopt for a path that does not start with a slash or
// has a broken percent escape.
std::optional<std::vector<std::string>> PathSegments(std::string_view target) {
    target = target.substr(0, target.find('?'));
    if (!target.starts_with('/'))
        return std::nullopt;
    std::vector<std::string> segments;
    // at may equal the size, so a slash at the end adds an empty segment: "/a/" gives "a" and "",
    // which does not fit the pattern "/a".
    for (std::size_t at = 1; at <= target.size();) {
        const std::size_t end = std::min(target.find('/', at), target.size());
        std::string segment;
        for (std::size_t i = at; i < end; ++i) {
            if (target[i] != '%') {
                segment += target[i];
                continue;
            }
            // Both digits must lie inside this segment: "%4/1" is malformed, as the slash has
            // already ended it. "%41" gives 4 * 16 + 1 = 65, an A.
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

// What a handler gets for one request. It holds references to Handle's arguments and lives only
// until Handle returns, so whatever answers later must copy or move out what it needs.
struct Api::Call {
    const HttpRequest& request;
    HubClient& client;
    const boost::asio::ip::address& peer;
    // The segments the path's {…} stood for, in order.
    std::vector<std::string> params;
    // Ask moves the callback out of here, so a handler must not respond through the Call after
    // Ask.
    Respond& respond;
    const std::function<void()>& startEvents;
};

struct Api::Endpoint {
    std::string_view path;
    http::verb method;
    void (Api::*handler)(Call& call);
};

// Every route the service answers: requests are routed by this table, and Routes() gives it to
// whoever describes the API.
const std::vector<Api::Endpoint>& Api::Endpoints() {
    using enum http::verb;
    // Rows of one path must stay next to each other, as Routes merges only neighbours. The table
    // is built once and not changed, so Handle can keep a pointer to a row.
    static const std::vector<Endpoint> endpoints{
        {"/api/v1/state", get, &Api::State},
        {"/api/v1/routes", put, &Api::PutRoutes},
        {"/api/v1/routes/read", post, &Api::ReadRoutes},
        {"/api/v1/edid/{input}", get, &Api::GetEdid},
        {"/api/v1/edid/{input}", put, &Api::PutEdid},
        {"/api/v1/edid/{input}/cta", get, &Api::GetCta},
        {"/api/v1/edid/{input}/match", post, &Api::MatchEdid},
        {"/api/v1/locks", get, &Api::GetLocks},
        {"/api/v1/locks", put, &Api::PutLocks},
        {"/api/v1/labels", get, &Api::GetLabels},
        {"/api/v1/labels", put, &Api::PutLabels},
        {"/api/v1/scenes", get, &Api::GetScenes},
        {"/api/v1/scenes/{name}", get, &Api::GetScene},
        {"/api/v1/scenes/{name}", put, &Api::PutScene},
        {"/api/v1/scenes/{name}", delete_, &Api::DeleteScene},
        {"/api/v1/scenes/{name}/apply", post, &Api::ApplyScene},
        {"/api/v1/schedules", get, &Api::GetSchedules},
        {"/api/v1/schedules/{name}", put, &Api::PutSchedule},
        {"/api/v1/schedules/{name}", delete_, &Api::DeleteSchedule},
        {"/api/v1/history", get, &Api::GetHistory},
        {"/api/v1/events", get, &Api::Events},
        {"/api/v1/session", post, &Api::SignIn},
        {"/api/v1/openapi.json", get, &Api::Document},
        {"/metrics", get, &Api::GetMetrics},
    };
    return endpoints;
}

namespace {

// The segments of `path` if they fit the route's pattern, the ones its {…} stood for appended
// to `params`.
bool Fits(std::string_view pattern, const std::vector<std::string>& path,
          std::vector<std::string>& params) {
    const std::optional<std::vector<std::string>> parts = PathSegments(pattern);
    if (!parts || parts->size() != path.size())
        return false;
    // Collected apart, so that a pattern that fails at a later part leaves params alone.
    std::vector<std::string> found;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const std::string& part = (*parts)[i];
        if (part.starts_with('{'))
            found.push_back(path[i]);
        else if (part != path[i])
            return false;
    }
    params = std::move(found);
    return true;
}

}  // namespace

std::vector<ApiRoute> Api::Routes() {
    std::vector<ApiRoute> routes;
    for (const Endpoint& endpoint : Endpoints()) {
        // A new entry starts only where the path changes: the three rows of /api/v1/scenes/{name}
        // become one entry with GET, PUT and DELETE.
        if (routes.empty() || routes.back().path != endpoint.path)
            routes.push_back({std::string(endpoint.path), {}});
        routes.back().methods.emplace_back(View(http::to_string(endpoint.method)));
    }
    return routes;
}

bool Api::Serves(std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    // Unknown paths under the prefix count as served too, so that Handle answers them with its own
    // 404.
    if (path.starts_with("/api/v1/"))
        return true;
    return std::any_of(Endpoints().begin(), Endpoints().end(),
                       [&](const Endpoint& endpoint) { return endpoint.path == path; });
}

// Keeps references, and the callbacks given to the hub hold this, so the four objects must outlive
// the Api, and the Api its pending requests.
Api::Api(Hub& hub, ChangeEvents& events, History& history, Security& security)
    : m_hub(hub), m_events(events), m_history(history), m_security(security) {}

void Api::Handle(const HttpRequest& request, HubClient& client,
                 const boost::asio::ip::address& peer, Respond respond,
                 const std::function<void()>& startEvents) {
    const std::optional<std::vector<std::string>> path = PathSegments(View(request.target()));
    if (!path) {
        respond(ErrorResponse(http::status::bad_request, "the path is malformed"));
        return;
    }
    const Endpoint* chosen = nullptr;
    std::vector<std::string> params;
    std::string allowed;
    for (const Endpoint& endpoint : Endpoints()) {
        std::vector<std::string> fitted;
        if (!Fits(endpoint.path, *path, fitted))
            continue;
        allowed += (allowed.empty() ? "" : ", ") + std::string(View(to_string(endpoint.method)));
        if (endpoint.method == request.method() && chosen == nullptr) {
            chosen = &endpoint;
            params = std::move(fitted);
        }
    }
    // An empty list means that no pattern fitted the path, which is a 404. Otherwise the path
    // exists and only the method is wrong: DELETE on /api/v1/labels gets a 405 that names "GET,
    // PUT".
    if (chosen == nullptr) {
        respond(allowed.empty() ? ErrorResponse(http::status::not_found, "no such resource")
                                : MethodNotAllowed(allowed));
        return;
    }
    // What a GET reads goes past the hub: the hub's rule for reading is asked here.
    if (chosen->method == http::verb::get) {
        // Only GET rows are asked about here, so POST /api/v1/session is not held up by the rule
        // for reading. /metrics has an action of its own.
        const Outcome refusal = m_hub.Permit(
            client, chosen->path == "/metrics" ? access::Action::kMetrics : access::Action::kRead);
        if (refusal.kind != Outcome::kDone) {
            respond(Failure(refusal));
            return;
        }
    }
    Call call{request, client, peer, std::move(params), respond, startEvents};
    (this->*chosen->handler)(call);
}

// Reads the request's body with read. On failure the 400 has been sent already, so a caller given
// nullopt must only return.
template <class Read>
auto Api::Body(Call& call, Read read) -> decltype(ReadJson({}, {}, read).value) {
    auto reading = ReadJson(call.request.body(), "the body is not JSON: ", read);
    if (!reading.value)
        call.respond(ErrorResponse(http::status::bad_request, reading.problem));
    return std::move(reading.value);
}

// Submits the request and responds with its outcome: answer() runs only for kDone, any other kind
// becomes a Failure. Since answer() runs in the hub's callback, it must not hold references into
// the Call; the handlers capture copies.
void Api::Ask(Call& call, const Request& request, Answer answer) {
    m_hub.Submit(call.client, request,
                 [this, respond = std::move(call.respond),
                  answer = std::move(answer)](const Outcome& outcome) {
                     respond(outcome.kind == Outcome::kDone ? answer() : Failure(outcome));
                 });
}

void Api::State(Call& call) {
    call.respond(JsonResponse(
        http::status::ok, m_events.StateJson(call.client.Owner(), call.client.Access()) + "\n"));
}

void Api::GetLocks(Call& call) {
    call.respond(LocksAnswer(call.client)());
}

// Keeps the address of the client's owner, not a copy. GetLocks calls the result at once and
// PutLocks leaves it to Ask, so both show the locks in one form.
Api::Answer Api::LocksAnswer(const HubClient& client) const {
    // Asked only while the client is there.
    return [this, owner = &client.Owner()] {
        return JsonResponse(http::status::ok,
                            CompactJson(LocksJson(m_hub.GetLocks(), *owner)) + "\n");
    };
}

void Api::PutLocks(Call& call) {
    if (std::optional<LockRequest> locks = Body(call, ReadLockRequest))
        Ask(call, verb::Locks{std::move(*locks)}, LocksAnswer(call.client));
}

HttpResponse Api::Failure(const Outcome& outcome) const {
    return ErrorResponse(StatusOf(outcome.kind), outcome.Message(m_hub.TimeoutMs()));
}

// The routes are read from the hub when the answer is called, not when it is made, so after
// PutRoutes, ReadRoutes and ApplyScene the body shows what the hub then holds.
Api::Answer Api::RoutesAnswer() const {
    return [this] {
        Json::Value body(Json::objectValue);
        body["routes"] = edidjson::RoutesJson(m_hub.Switch().routes);
        return JsonResponse(http::status::ok, CompactJson(body) + "\n");
    };
}

void Api::PutRoutes(Call& call) {
    if (std::optional<RouteSet> routes = Body(call, ReadRouteSet))
        Ask(call, verb::Routes{std::move(*routes)}, RoutesAnswer());
}

void Api::ReadRoutes(Call& call) {
    Ask(call, verb::ReadRoutes{}, RoutesAnswer());
}

namespace {

// The input (1..4) that the path's {input} names; nullopt, answered with 404, for one that is
// not 1 to 4.
std::optional<int> InputOf(const std::string& text, const Api::Respond& respond) {
    // 0 is what PortNumberOf gives for text that names no input; the 404 is sent here, so the
    // caller only returns.
    const int input = PortNumberOf(text);
    if (input == 0) {
        respond(ErrorResponse(http::status::not_found, "input \"" + text + "\" is not 1 to 4"));
        return std::nullopt;
    }
    return input;
}

HttpResponse NoContent() {
    HttpResponse response(http::status::no_content, kHttpVersion);
    response.prepare_payload();
    return response;
}

}  // namespace

void Api::GetEdid(Call& call) {
    const std::optional<int> input = InputOf(call.params[0], call.respond);
    if (!input)
        return;
    // A read that ends in kDone must leave the input's settings in the hub, as the answer
    // dereferences them. Inputs count from 1 and the array from 0: input 3 is edid[2].
    Ask(call, verb::ReadEdid{*input}, [this, input = *input] {
        return JsonResponse(http::status::ok,
                            edidjson::SettingsFileText(*m_hub.Switch().edid[input - 1]));
    });
}

void Api::PutEdid(Call& call) {
    const std::optional<int> input = InputOf(call.params[0], call.respond);
    if (!input)
        return;
    PortEdidConfig settings{};
    try {
        settings = edidjson::ParseSettings(call.request.body());
    } catch (const edidjson::SettingsError& error) {
        return call.respond(ErrorResponse(http::status::bad_request, error.what()));
    }
    Ask(call, verb::ApplyEdid{*input, settings}, [settings] {
        return JsonResponse(http::status::ok, edidjson::SettingsFileText(settings));
    });
}

void Api::GetCta(Call& call) {
    const std::optional<int> input = InputOf(call.params[0], call.respond);
    if (!input)
        return;
    Ask(call, verb::ReadEdid{*input}, [this, input = *input] {
        std::optional<CtaEdid> edid;
        // Caught here, so that settings too large for an EDID become a 500 instead of an exception
        // in the hub's callback.
        try {
            edid = EncodeCtaEdid(*m_hub.Switch().edid[input - 1]);
        } catch (const std::length_error& error) {
            return ErrorResponse(http::status::internal_server_error,
                                 std::string("the set does not fit in an EDID: ") + error.what());
        }
        // No value means that the settings are not a composed set; that is the state of the input,
        // not a fault in the request, hence 409.
        if (!edid)
            return ErrorResponse(
                http::status::conflict,
                "input " + std::to_string(input) +
                    " is not in \"PC Set EDID Mode\": only a composed set has an EDID");
        HttpResponse response(http::status::ok, kHttpVersion);
        response.set(http::field::content_type, "application/octet-stream");
        response.set(http::field::cache_control, "no-store");
        response.body().assign(edid->begin(), edid->end());
        response.prepare_payload();
        return response;
    });
}

// The set that suits the displays the body holds; applied as PUT /api/v1/edid/{input} applies
// one when the query asks.
void Api::MatchEdid(Call& call) {
    const std::optional<int> input = InputOf(call.params[0], call.respond);
    if (!input)
        return;
    bool apply = false;
    if (const std::string why = ApplyAsked(View(call.request.target()), apply); !why.empty())
        return call.respond(ErrorResponse(http::status::bad_request, why));
    const EdidUpload upload =
        ReadEdidUpload(View(call.request[http::field::content_type]), call.request.body());
    if (!upload.problem.empty())
        return call.respond(ErrorResponse(upload.unsupportedType
                                              ? http::status::unsupported_media_type
                                              : http::status::bad_request,
                                          upload.problem));
    const EdidMatch match = MatchDisplays(upload.displays);
    // Built before anything is applied, so both ways give the same body; with apply it is sent
    // only after the hub reports the settings done.
    HttpResponse answer =
        JsonResponse(http::status::ok, CompactJson(edidjson::MatchToJson(match)) + "\n");
    if (!apply)
        return call.respond(std::move(answer));
    Ask(call, verb::ApplyEdid{*input, match.settings},
        [answer = std::move(answer)] { return answer; });
}

Api::Answer Api::LabelsAnswer() const {
    return [this] {
        return JsonResponse(http::status::ok, CompactJson(LabelsJson(m_hub.GetLabels())) + "\n");
    };
}

void Api::GetLabels(Call& call) {
    call.respond(LabelsAnswer()());
}

void Api::PutLabels(Call& call) {
    if (std::optional<Labels> labels = Body(call, ReadLabels))
        Ask(call, verb::Labels{std::move(*labels)}, LabelsAnswer());
}

void Api::GetScenes(Call& call) {
    call.respond(JsonResponse(http::status::ok, CompactJson(ScenesJson(m_hub.GetScenes())) + "\n"));
}

void Api::GetScene(Call& call) {
    Outcome refusal;
    if (const RouteSet* scene = m_hub.FindScene(call.params[0], refusal))
        call.respond(JsonResponse(http::status::ok, CompactJson(RouteSetJson(*scene)) + "\n"));
    else
        call.respond(Failure(refusal));
}

void Api::PutScene(Call& call) {
    std::optional<RouteSet> routes = Body(call, ReadRouteSet);
    if (!routes)
        return;
    // Built first, because the next statement moves the routes into the request.
    HttpResponse answer = JsonResponse(http::status::ok, CompactJson(RouteSetJson(*routes)) + "\n");
    Ask(call, verb::PutScene{call.params[0], std::move(*routes)},
        [answer = std::move(answer)] { return answer; });
}

void Api::DeleteScene(Call& call) {
    Ask(call, verb::DeleteScene{call.params[0]}, NoContent);
}

void Api::ApplyScene(Call& call) {
    Ask(call, verb::ApplyScene{call.params[0]}, RoutesAnswer());
}

void Api::GetSchedules(Call& call) {
    call.respond(JsonResponse(http::status::ok, CompactJson(m_hub.SchedulesJson()) + "\n"));
}

void Api::PutSchedule(Call& call) {
    std::optional<Json::Value> body = Body(call, Itself);
    if (!body)
        return;
    Ask(call, verb::PutSchedule{call.params[0], std::move(*body)}, [this, name = call.params[0]] {
        // Looked up again when the answer is built, since the schedule may have gone by then; name
        // is a copy because the Call may be gone too.
        const auto found = m_hub.GetSchedules().find(name);
        if (found == m_hub.GetSchedules().end())
            return ErrorResponse(http::status::not_found, "the schedule was deleted meanwhile");
        return JsonResponse(http::status::ok,
                            CompactJson(schedule::ScheduleStatusJson(
                                found->second, m_hub.TimeZone(), m_hub.WallNow())) +
                                "\n");
    });
}

void Api::DeleteSchedule(Call& call) {
    Ask(call, verb::DeleteSchedule{call.params[0]}, NoContent);
}

void Api::GetHistory(Call& call) {
    std::uint64_t since = 0;
    if (const std::string why = HistorySince(View(call.request.target()), since); !why.empty())
        return call.respond(ErrorResponse(http::status::bad_request, why));
    call.respond(JsonResponse(http::status::ok, m_history.Json(since) + "\n"));
}

void Api::Events(Call& call) {
    // No response is made here: startEvents takes over, and respond stays unused.
    call.startEvents();
}

void Api::SignIn(Call& call) {
    const std::optional<Json::Value> body = Body(call, Itself);
    if (!body)
        return;
    // The object test must come first: looking up a key in an array or a string throws, while a
    // missing key gives null and fails isString.
    if (!body->isObject() || !(*body)["token"].isString())
        return call.respond(
            ErrorResponse(http::status::bad_request, "the body is {\"token\": TOKEN}"));
    const std::string token = (*body)["token"].asString();
    // Only kGood goes on below the switch. A missing and a wrong token get the same 401, so the
    // answer does not tell them apart.
    switch (m_security.CheckSignIn(token, call.peer)) {
        case Security::TokenCheck::kGood:
            break;
        case Security::TokenCheck::kTooFast:
            return call.respond(TooFast());
        case Security::TokenCheck::kMissing:
        case Security::TokenCheck::kWrong:
            return call.respond(ErrorResponse(http::status::unauthorized, "wrong token"));
    }
    HttpResponse response = NoContent();
    // Where no token is required there is nothing for a cookie to carry, so the bare 204 goes out.
    if (m_security.TokenRequired())
        response.set(http::field::set_cookie, m_security.SessionCookie(token));
    call.respond(std::move(response));
}

void Api::Document(Call& call) {
    // The API document must stay the first of ApiFiles(), as it is taken by position.
    call.respond(ServeFile(ApiFiles().front(), call.request));
}

void Api::GetMetrics(Call& call) {
    HttpResponse response(http::status::ok, kHttpVersion);
    response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.body() = m_hub.MetricsText();
    response.prepare_payload();
    call.respond(std::move(response));
}

}  // namespace service
