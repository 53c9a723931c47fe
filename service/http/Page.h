// The page for the room at / and its files, as korvexd's HttpServer asks for what lies outside
// /api/v1. The page is served without the token: it asks for the token itself.
#pragma once

#include <optional>

#include "service/http/Http.h"
#include "service/http/WebFiles.h"

namespace service {

// One built-in file as the answer to a GET or HEAD of it, with its entity tag (304 when the
// client has it) and the headers that keep it to this origin.
HttpResponse ServeFile(const WebFile& file, const HttpRequest& request);

// The page's answer to `request`; nullopt for a path that is none of its files.
std::optional<HttpResponse> ServePage(const HttpRequest& request);

}  // namespace service
