/*
 * Builds the JSON answers of the HTTP side. Errors pass through ErrorResponse, which wraps the
 * message in an object, and then JsonResponse, which sets the common headers.
 */
#include "service/Http.h"

#include "service/Json.h"

namespace service {

Response JsonResponse(http::status status, std::string body) {
    Response response(status, 11);
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(body);
    // Works out Content-Length from the body, so it must follow the line that sets the body.
    response.prepare_payload();
    return response;
}

Response ErrorResponse(http::status status, const std::string& message) {
    Json::Value error(Json::objectValue);
    error["error"] = message;
    return JsonResponse(status, CompactJson(error) + "\n");
}

Response MethodNotAllowed(const std::string& allowed) {
    Response response = ErrorResponse(http::status::method_not_allowed, "use " + allowed + " here");
    response.set(http::field::allow, allowed);
    return response;
}

Response TooFast() {
    return ErrorResponse(http::status::too_many_requests,
                         "too many wrong tokens from this address: wait a moment");
}

}  // namespace service
