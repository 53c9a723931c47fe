// The page's files (service/web/), built into the program: korvexd serves them with nothing
// installed beside it. The source that defines WebFiles() is made at build time.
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

}  // namespace service
