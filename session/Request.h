// A command for the switch as the session queues it: the frame to send, what answers it, and
// what it changes once the switch has done it.
#pragma once

#include <optional>
#include <string>

#include "edid/PortEdidConfig.h"
#include "protocol/CommandParser.h"

namespace session {

enum class RequestKind {
    kRoute,       // "SW 0o 0iL": acknowledged
    kReadRoutes,  // "SR 04 L": answered with all four routes
    kReadRoute,   // "SR 0o L": answered with the route of output o
    kReadEdid,    // "SR 05 L".."SR 08 L": answered with the input's settings
    kApplyEdid,   // "SW 05 ...L".."SW 08 ...L": acknowledged
};

struct Request {
    RequestKind kind = RequestKind::kReadRoutes;
    int output = 0;         // kRoute, kReadRoute: 0..3
    int input = 0;          // kRoute: the input routed; kReadEdid, kApplyEdid: the input meant
    PortEdidConfig edid{};  // kApplyEdid: the settings written
    std::string frame;      // what goes on the wire

    static Request Route(int output, int input);
    static Request ReadRoutes();
    static Request ReadEdid(int input);
    static Request ApplyEdid(int input, const PortEdidConfig& config);
    // A command as another program wrote it (a line client of the service), sent as it was
    // written; nullopt for one that the switch does not know, which is never sent.
    static std::optional<Request> FromCommand(const ReceivedFrame& frame);
};

}  // namespace session
