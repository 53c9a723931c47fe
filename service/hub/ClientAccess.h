// What a client of the hub may do: everything (korvexd has no tokens; a router or line client of
// a network that is not read-only), or what the role of its token allows. The hub asks it for
// every request, on the outputs the request touches.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>

#include "service/access/Permission.h"
#include "service/access/Role.h"
#include "service/access/Sha256.h"

namespace service {

struct ClientAccess {
    bool unrestricted = true;
    // Who is refused, in refusals and in history: the token's name, or the read-only network.
    std::string name;
    access::Role role;
    // Of the token it came with, to find it again when the tokens are read again.
    std::optional<access::Digest> digest;

    static ClientAccess Everything() { return {}; }
    static ClientAccess Of(std::string name, access::Role role,
                           std::optional<access::Digest> digest = std::nullopt) {
        return {false, std::move(name), role, digest};
    }
};

// Nothing when `access` allows `action` on the outputs `touched`; else why not.
std::optional<std::string> AccessRefusal(const ClientAccess& access, access::Action action,
                                   access::OutputBits touched = 0);

// As the state shows it to the client: null for everything, else {"token", "role", "outputs"}
// (outputs: those it may route, all of them for control and admin, none for view and metrics).
Json::Value AccessJson(const ClientAccess& access, int outputs);

}  // namespace service
