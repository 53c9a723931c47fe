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
        case kLocked:
            // The lock is the whole story, whichever of the request's routes met it.
            return why;
        case kBusy:
        case kOffline:
            break;
    }
    return what + ": " + why;
}

}  // namespace service
