// How a request to the hub ended: done, refused or unanswered by the switch, refused by the hub
// before anything was sent (a client with too much waiting, a locked output), or offline.
#pragma once

#include <string>

namespace service {

struct Outcome {
    enum Kind { kDone, kRefused, kTimedOut, kOffline, kBusy, kLocked };
    Kind kind = kDone;
    std::string what;   // the command, as a message names it: "route 2 3"
    std::string reply;  // the switch's reply that ended it, as its bytes read ("S0901L")
    std::string why;    // kOffline, kBusy, kLocked: the reason, as a message says it

    // "route 2 3: the switch refused it (S0900L)", "... no answer within 2000 ms", ...
    std::string Message(int timeoutMs) const;
};

}  // namespace service
