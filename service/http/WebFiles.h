// The page's files (service/http/web/) and the API's description (service/http/api/), built into the
// program: korvexd serves them with nothing installed beside it. The sources that define
// WebFiles() and ApiFiles() are made at build time.
#pragma once

#include <span>
#include <string_view>

namespace service {

struct WebFile {
    std::string_view name;  // "index.html"
    std::string_view type;  // Content-Type
    std::string_view etag;  // quoted, from the content
    std::string_view body;
};

std::span<const WebFile> WebFiles();
// The API's description, served at /api/v1/openapi.json: one file, openapi.json.
std::span<const WebFile> ApiFiles();

}  // namespace service
