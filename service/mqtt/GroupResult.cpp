/*
 * Folds the ways a command can end into four words and writes the answer to a group command as
 * compact JSON, without keeping any state.
 */
#include "service/mqtt/GroupResult.h"

#include <json/value.h>

#include "service/base/Json.h"

namespace service {

std::string_view GroupOutcome(Outcome::Kind kind) {
    // There is no default label, so a compiler can warn about a kind without a case; until it gets
    // one, it counts as "failed".
    switch (kind) {
        case Outcome::kDone:
            return "done";
        case Outcome::kRefused:
        case Outcome::kLocked:
        case Outcome::kBadInput:
        case Outcome::kNotFound:
        case Outcome::kNotAllowed:
            return "refused";
        case Outcome::kOffline:
            return "offline";
        case Outcome::kTimedOut:
        case Outcome::kBusy:
        case Outcome::kStoreError:
            break;
    }
    return "failed";
}

std::string GroupResult(std::string_view group, std::string_view command, std::string_view outcome,
                        const std::string& reason, const std::string& time) {
    Json::Value result(Json::objectValue);
    result["group"] = std::string(group);
    result["command"] = std::string(command);
    result["outcome"] = std::string(outcome);
    // The key is there in either case, so a reader need not test for it.
    result["reason"] = reason.empty() ? Json::Value() : Json::Value(reason);
    result["time"] = time;
    return CompactJson(result);
}

}  // namespace service
