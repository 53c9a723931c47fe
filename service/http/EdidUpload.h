// The displays' EDIDs that POST /api/v1/edid/{input}/match is given: one as the body's own bytes
// (application/octet-stream), or several as JSON {"edids": [BASE64, ...]}; each read as
// korvexctl reads a display's file, binary or hex text. Pure: no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edid/DisplayMatch.h"

namespace service {

struct EdidUpload {
    std::vector<NamedDisplay> displays;
    // Why they cannot be matched (HTTP 400; an EDID's fault names it, its block and byte), or "".
    std::string problem;
    // A type the endpoint does not read (HTTP 415).
    bool unsupportedType = false;
};

// What the body of the type `contentType` holds; the notes name the displays "edid 1",
// "edid 2"... in the list's order, the one of a binary body "edid".
EdidUpload ReadEdidUpload(std::string_view contentType, std::string_view body);

// Whether the target's query asks for the set to be applied too (apply=1; apply=0 or none: not).
// Returns why the query cannot be read, or "" with `apply` set.
std::string ApplyAsked(std::string_view target, bool& apply);

// RFC 4648's base64 with its padding; nullopt when `text` is not that.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace service
