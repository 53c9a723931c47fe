// The page for the room at / and its files, as korvexd's HttpServer asks for what lies outside
// /api/v1. The page is served without the token: it asks for the token itself.
#pragma once

#include <optional>

#include "service/Http.h"

namespace service {

// The page's answer to `request`; nullopt for a path that is none of its files.
std::optional<HttpResponse> ServePage(const HttpRequest& request);

}  // namespace service
