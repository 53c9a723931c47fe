// The HTTP types of the service and the responses it builds: JSON, with errors as
// {"error": "..."} and the headers every response carries.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>
#include <string_view>

namespace service {

namespace http = boost::beast::http;

// HTTP/1.1, as Beast numbers it.
inline constexpr unsigned kHttpVersion = 11;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// Beast's views as the standard's.
inline std::string_view View(boost::beast::string_view text) {
    return {text.data(), text.size()};
}

HttpResponse JsonResponse(http::status status, std::string body);
HttpResponse ErrorResponse(http::status status, const std::string& message);
// 405 with the methods the resource takes.
HttpResponse MethodNotAllowed(const std::string& allowed);
// 429 for an address that offered too many wrong tokens too fast.
HttpResponse TooFast();
// The response as it goes on the wire.
std::string WireText(HttpResponse& response);

}  // namespace service
