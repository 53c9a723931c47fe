// Output locks: an output's route protected by one owner, the client's IP address on a TCP
// face or "mqtt". The owner may route a locked output and unlock it; anyone may force it open.
#pragma once

#include <json/value.h>

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "session/SwitchState.h"

namespace service {

// The owner of each output's lock; "" while it is unlocked.
using Locks = std::array<std::string, session::kOutputs>;

enum class LockAction { kLock, kUnlock, kForce };
// Outputs 1..4 and what to do with each.
using LockRequest = std::map<int, LockAction>;

// A lock refuses what was asked ("output 1 is locked by 10.0.0.7"); nothing changed.
struct LockRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string LockedMessage(int output, std::string_view owner);

// {"1": {"by": "10.0.0.7"}, "2": null, ...}, as events, the state and the state directory
// have them; with `viewer`, each held lock also says whether it is the viewer's ("yours").
Json::Value LocksJson(const Locks& locks);
Json::Value LocksJson(const Locks& locks, std::string_view viewer);
// Who holds every lock after a lock file that could not be read: nobody routes an output that
// may have been locked until someone forces it open.
inline constexpr std::string_view kDamagedLocksOwner = "the lock file was damaged";

// What a file of LocksJson's form held: each entry that reads, and why each one that does not
// was dropped ("output 2: a lock is {"by": OWNER} or null").
struct StoredLocks {
    Locks locks;
    std::vector<std::string> dropped;
};
// Throws BadInput only when `value` is not an object at all.
StoredLocks ReadLocks(const Json::Value& value);
// {"1": "lock", "2": "unlock", "3": "force"}; throws BadInput naming what is wrong.
LockRequest ReadLockRequest(const Json::Value& value);

}  // namespace service
