/*
 * Funnels the JSON answers, errors included, through one function, so that they share their
 * headers and length handling, and turns a finished response into one string of bytes to send.
 */
#include "service/http/Http.h"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/serializer.hpp>

#include "service/base/Json.h"

namespace service {

HttpResponse JsonResponse(http::status status, std::string body) {
    HttpResponse response(status, kHttpVersion);
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it has to come after the body is in place.
    response.prepare_payload();
    return response;
}

HttpResponse ErrorResponse(http::status status, const std::string& message) {
    Json::Value error(Json::objectValue);
    error["error"] = message;
    return JsonResponse(status, CompactJson(error) + "\n");
}

HttpResponse MethodNotAllowed(const std::string& allowed) {
    HttpResponse response =
        ErrorResponse(http::status::method_not_allowed, "use " + allowed + " here");
    // HTTP wants a 405 to list the methods in Allow; a caller's "GET, HEAD" serves both here and
    // in the message.
    response.set(http::field::allow, allowed);
    return response;
}

HttpResponse TooFast() {
    return ErrorResponse(http::status::too_many_requests,
                         "too many wrong tokens from this address: wait a moment");
}

std::string WireText(HttpResponse& response) {
    std::string text;
    http::response_serializer<http::string_body> serializer(response);
    boost::beast::error_code error;
    while (!error && !serializer.is_done()) {
        // The serializer gives the message in pieces, and without the consume below it would offer
        // the same bytes again.
        serializer.next(error, [&](boost::beast::error_code&, const auto& buffers) {
            for (const boost::asio::const_buffer buffer : boost::beast::buffers_range_ref(buffers))
                text.append(static_cast<const char*>(buffer.data()), buffer.size());
            serializer.consume(boost::beast::buffer_bytes(buffers));
        });
    }
    return text;
}

}  // namespace service
