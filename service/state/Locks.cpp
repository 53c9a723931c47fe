/*
 * Turns output locks into JSON and back, and reads what a client asks to do with them. A lock
 * array holds output N at index N - 1, with an empty string for an unlocked output. Stored locks
 * are read leniently, entry by entry, while a request is read strictly, so that one bad member
 * refuses all of it.
 */
#include "service/state/Locks.h"

#include "protocol/Digits.h"
#include "serial/LogText.h"
#include "service/base/Json.h"

namespace service {
namespace {

constexpr std::size_t kMaxOwner = 64;

// The output a member names, 1..4; throws BadInput.
int OutputOf(const std::string& member) {
    const int port = PortNumberOf(member);
    if (port == 0)
        throw BadInput("\"" + member + "\" is not an output: outputs are \"1\" to \"4\"");
    return port;
}

}  // namespace

std::string LockedMessage(int output, std::string_view owner) {
    return "output " + std::to_string(output) + " is locked by " + std::string(owner);
}

Json::Value LocksJson(const Locks& locks) {
    Json::Value json(Json::objectValue);
    for (std::size_t i = 0; i < locks.size(); ++i) {
        // An unlocked output still gets its member, as null: looking the key up creates it, and
        // only a held lock turns it into an object.
        Json::Value& entry = json[std::to_string(i + 1)];
        if (!locks[i].empty())
            entry["by"] = locks[i];
    }
    return json;
}

Json::Value LocksJson(const Locks& locks, std::string_view viewer) {
    Json::Value json = LocksJson(locks);
    for (std::size_t i = 0; i < locks.size(); ++i) {
        // Writing "yours" into the null of an unlocked output would make it an object, so only
        // held locks get it.
        if (!locks[i].empty())
            json[std::to_string(i + 1)]["yours"] = locks[i] == viewer;
    }
    return json;
}

StoredLocks ReadLocks(const Json::Value& value) {
    if (!value.isObject())
        throw BadInput("the locks must be an object {\"1\": {\"by\": OWNER} or null, ...}");
    StoredLocks stored;
    for (const std::string& member : value.getMemberNames()) {
        const Json::Value& entry = value[member];
        const int output = PortNumberOf(member);
        if (output == 0) {
            stored.dropped.push_back(serial::LogText(member, kMaxOwner) + " is not an output");
            continue;
        }
        if (entry.isNull())
            continue;
        // Only an object may be asked for "by"; a string or number entry is given the null value
        // instead and is dropped below.
        const Json::Value& by = entry.isObject() ? entry["by"] : Json::Value::nullSingleton();
        if (!by.isString() || by.asString().empty() || by.asString().size() > kMaxOwner ||
            !IsCleanText(by.asString())) {
            stored.dropped.push_back("output " + member + ": a lock is {\"by\": OWNER} or null");
            continue;
        }
        stored.locks[static_cast<std::size_t>(output - 1)] = by.asString();
    }
    return stored;
}

LockRequest ReadLockRequest(const Json::Value& value) {
    if (!value.isObject() || value.empty())
        throw BadInput(
            "the body must be an object {\"1\": \"lock\" | \"unlock\" | \"force\", ...}");
    LockRequest request;
    for (const std::string& member : value.getMemberNames()) {
        const int output = OutputOf(member);
        const Json::Value& action = value[member];
        // An action that is not a string becomes empty text, which matches none of the three words
        // and throws.
        const std::string text = action.isString() ? action.asString() : std::string();
        if (text == "lock")
            request[output] = LockAction::kLock;
        else if (text == "unlock")
            request[output] = LockAction::kUnlock;
        else if (text == "force")
            request[output] = LockAction::kForce;
        else
            throw BadInput("output " + member + ": \"lock\", \"unlock\" or \"force\"");
    }
    return request;
}

}  // namespace service
