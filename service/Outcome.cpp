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
        case kLocked:
        case kOffline:
            break;
    }
    return what + ": " + why;
}

}  // namespace service
