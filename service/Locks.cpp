/*
 * Turns locks and lock requests into JSON and back, refusing bad input with BadInput before a
 * caller gets a partial result. Locks are an array of owners counted from 0, with an empty owner
 * for an unlocked output, while JSON members and lock requests count outputs from 1. What the
 * one-argument LocksJson writes, ReadLocks reads.
 */
#include "service/Locks.h"

#include "protocol/Digits.h"
#include "service/Json.h"

namespace service {
namespace {

constexpr std::size_t kMaxOwner = 64;

// The output a member names, 1..4; throws BadInput.
int OutputOf(const std::string& member) {
    // PortNumberOf gives 0 for what is not a port, which no valid output can be.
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
        // Naming the member creates it as null, so an unlocked output still appears, as in "3":
        // null.
        Json::Value& entry = json[std::to_string(i + 1)];
        if (!locks[i].empty())
            entry["by"] = locks[i];
    }
    return json;
}

Json::Value LocksJson(const Locks& locks, std::string_view viewer) {
    Json::Value json = LocksJson(locks);
    for (std::size_t i = 0; i < locks.size(); ++i) {
        // Only locked outputs get the member: adding it to an unlocked one would turn its null
        // into an object.
        if (!locks[i].empty())
            json[std::to_string(i + 1)]["yours"] = locks[i] == viewer;
    }
    return json;
}

Locks ReadLocks(const Json::Value& value) {
    if (!value.isObject())
        throw BadInput("the locks must be an object {\"1\": {\"by\": OWNER} or null, ...}");
    // Starts with every output unlocked; members that are missing or null leave theirs so.
    Locks locks;
    for (const std::string& member : value.getMemberNames()) {
        const Json::Value& entry = value[member];
        if (entry.isNull())
            continue;
        const Json::Value& by = entry["by"];
        if (!entry.isObject() || !by.isString() || by.asString().empty() ||
            by.asString().size() > kMaxOwner || !IsCleanText(by.asString()))
            throw BadInput("output " + member + ": a lock is {\"by\": OWNER} or null");
        // Member "3" fills locks[2].
        locks[static_cast<std::size_t>(OutputOf(member) - 1)] = by.asString();
    }
    return locks;
}

LockRequest ReadLockRequest(const Json::Value& value) {
    if (!value.isObject() || value.empty())
        throw BadInput(
            "the body must be an object {\"1\": \"lock\" | \"unlock\" | \"force\", ...}");
    LockRequest request;
    for (const std::string& member : value.getMemberNames()) {
        const int output = OutputOf(member);
        const Json::Value& action = value[member];
        // An action that is not a string becomes text that matches none of the three, so it ends
        // in the same refusal.
        const std::string text = action.isString() ? action.asString() : std::string();
        // Keys stay 1 to 4 here, unlike the positions in Locks.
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
