#include "service/Outcome.h"

namespace service {

std::string Outcome::Message(int timeoutMs) const {
    switch (kind) {
        case kDone:
            return what + ": done";
        case kRefused:
            return what + ": the switch refused it (" + reply + ")";
        case kTimedOut:
            return what + ": no answer within " + std::to_string(timeoutMs) + " ms";
        case kBusy:
        case kOffline:
            return what + ": " + why;
        case kLocked:
        case kBadInput:
        case kNotFound:
        case kStoreError:
        case kNotAllowed:
            // The reason is the whole story, whichever part of the request met it.
            break;
    }
    return why;
}

}  // namespace service
