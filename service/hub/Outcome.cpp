#include "service/hub/Outcome.h"

namespace service {

std::string Outcome::Message(int timeoutMs) const {
    std::string told;
    bool namesCommand = true;
    switch (kind) {
        case kDone:
            told = what + ": done";
            break;
        case kRefused:
            told = what + ": the switch refused it (" + reply + ")";
            break;
        case kTimedOut:
            told = what + ": no answer within " + std::to_string(timeoutMs) + " ms";
            break;
        case kBusy:
        case kOffline:
            told = what + ": " + why;
            break;
        case kLocked:
        case kBadInput:
        case kNotFound:
        case kStoreError:
        case kNotAllowed:
            // The reason is the whole story, whichever part of the request met it.
            told = why;
            namesCommand = false;
            break;
    }
    if (done.empty())
        return told;
    // Part of it was done: what was, and which command met the rest.
    return done + ": done; " + (namesCommand ? told : what + ": " + told);
}

}  // namespace service
