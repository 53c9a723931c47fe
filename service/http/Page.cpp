#include "service/http/Page.h"

#include <algorithm>

#include "service/http/WebFiles.h"

namespace service {
namespace {

// Nothing from another host, nor inline code; and not in another site's frame, where a tap
// could be stolen.
constexpr char kPolicy[] = "default-src 'self'; frame-ancestors 'none'";

// Beast's own view type, which this Boost does not make from the standard's.
boost::beast::string_view Beast(std::string_view text) {
    return {text.data(), text.size()};
}

const WebFile* Find(std::string_view name) {
    const std::span<const WebFile> files = WebFiles();
    const auto found = std::find_if(files.begin(), files.end(),
                                    [&](const WebFile& file) { return file.name == name; });
    return found == files.end() ? nullptr : &*found;
}

// Whether an If-None-Match header names `etag` ("*" or a list of tags, weak or strong).
bool Matches(std::string_view header, std::string_view etag) {
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        std::string_view tag = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        while (!tag.empty() && tag.front() == ' ')
            tag.remove_prefix(1);
        while (!tag.empty() && tag.back() == ' ')
            tag.remove_suffix(1);
        if (tag.starts_with("W/"))
            tag.remove_prefix(2);
        if (tag == "*" || tag == etag)
            return true;
    }
    return false;
}

}  // namespace

std::optional<HttpResponse> ServePage(const HttpRequest& request) {
    std::string_view path = View(request.target());
    path = path.substr(0, path.find('?'));
    if (!path.starts_with('/'))
        return std::nullopt;
    const WebFile* file = Find(path == "/" ? "index.html" : path.substr(1));
    if (file == nullptr)
        return std::nullopt;
    return ServeFile(*file, request);
}

HttpResponse ServeFile(const WebFile& file, const HttpRequest& request) {
    const http::verb method = request.method();
    if (method != http::verb::get && method != http::verb::head)
        return MethodNotAllowed("GET, HEAD");
    const bool fresh = Matches(View(request[http::field::if_none_match]), file.etag);
    HttpResponse response(fresh ? http::status::not_modified : http::status::ok, kHttpVersion);
    // Kept, but asked about each time: a new korvexd brings its new page at the next load.
    response.set(http::field::cache_control, "no-cache");
    response.set(http::field::etag, Beast(file.etag));
    response.set("Content-Security-Policy", kPolicy);
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    if (fresh) {
        response.prepare_payload();
        return response;
    }
    response.set(http::field::content_type, Beast(file.type));
    if (method == http::verb::head) {
        response.content_length(file.body.size());
        return response;
    }
    response.body() = file.body;
    response.prepare_payload();
    return response;
}

}  // namespace service
