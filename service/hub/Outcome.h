// How a request to the hub ended: done; refused or unanswered by the switch; or refused by the
// hub before anything was sent or changed, with the kind of refusal and its reason.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace service {

// Why a request for the switch was refused at once, as every face says it.
inline constexpr std::string_view kSwitchOffline = "the switch is offline";
inline constexpr std::string_view kServiceStopping = "the service is stopping";

struct Outcome {
    enum Kind {
        kDone,
        kRefused,     // by the switch: its reply says no
        kTimedOut,    // the switch did not answer within the time
        kOffline,     // the line is down, the switch does not answer, or the service stops
        kBusy,        // the client has too many requests waiting
        kLocked,      // an output it touches is locked by another owner
        kBadInput,    // what was asked cannot be taken as it is
        kNotFound,    // the scene it names is not there
        kStoreError,  // the state directory could not be written; nothing changed
        kNotAllowed,  // the client may not do this
    };

    // Made as {kind, what, reply, why}; what was done before is told after.
    Outcome(Kind kind = kDone, std::string what = {}, std::string reply = {}, std::string why = {})
        : kind(kind), what(std::move(what)), reply(std::move(reply)), why(std::move(why)) {}

    Kind kind = kDone;
    std::string what;   // the command, as a message names it: "route 2 3"
    std::string reply;  // the switch's reply that ended it, as its bytes read ("S0901L")
    std::string why;    // a refusal of the hub: the reason, as a message says it
    // What of the request was done before the command that ended it: "route 1 2, route 2 2".
    std::string done;

    // "route 2 3: the switch refused it (S0900L)", "... no answer within 2000 ms", ...; after
    // what was done, when part of it was: "route 3 1: done; route 4 1: output 4 is locked by ...".
    std::string Message(int timeoutMs) const;
};

}  // namespace service
