/*
 * Remembers failed sign-ins in one map entry per client network, with the times handed in by the
 * caller. Admit only reads the map and Failed only records, so a caller asks Admit first and
 * reports a wrong token to Failed afterwards. MakeRoom keeps the map bounded.
 */
#include "service/http/SignInGuard.h"

#include <algorithm>

#include "service/base/Address.h"

namespace service {
namespace {

namespace ip = boost::asio::ip;

// One second over 20 is 50 ms. The cast to the clock's finer unit comes first, since whole seconds
// divided by 20 would give 0.
constexpr auto kSpacing =
    std::chrono::duration_cast<SignInGuard::Clock::duration>(std::chrono::seconds(1)) /
    SignInGuard::kPerSecond;

}  // namespace

SignInGuard::Key SignInGuard::KeyOf(const ip::address& address) {
    return ClientNetwork(address);
}

std::string SignInGuard::Shown(const Key& key) {
    const bool network = key.is_v6() && !key.to_v6().is_loopback();
    return key.to_string() + (network ? "/64" : "");
}

// After a failure at 0 ms, an attempt at 49 ms is refused and one at 50 ms admitted.
bool SignInGuard::Admit(const ip::address& address, Clock::time_point now) const {
    const auto entry = m_entries.find(KeyOf(address));
    return entry == m_entries.end() || now >= entry->second.next;
}

std::optional<std::string> SignInGuard::Failed(const ip::address& address, Clock::time_point now) {
    const Key key = KeyOf(address);
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        // Must run before the insertion, so that the map never exceeds kMaxAddresses.
        MakeRoom(now);
        m_entries[key] = Entry{now + kSpacing, now, now, 0};
        return "a failed sign-in from " + Shown(key);
    }
    Entry& entry = found->second;
    entry.next = now + kSpacing;
    entry.lastSeen = now;
    ++entry.unlogged;
    // Failures at 0, 10, 20 and 70 s: the first is logged at once, the next two are only counted,
    // and the last returns "3 more failed sign-ins".
    if (now - entry.lastLogged < kLogPause)
        return std::nullopt;
    const long count = entry.unlogged;
    entry.unlogged = 0;
    entry.lastLogged = now;
    return std::to_string(count) + " more failed sign-in" + (count == 1 ? "" : "s") + " from " +
           Shown(key);
}

void SignInGuard::MakeRoom(Clock::time_point now) {
    if (m_entries.size() < kMaxAddresses)
        return;
    // Quiet for a minute: it is slowed no more, and its count would show only with its next
    // failure, which now logs as a first one.
    std::erase_if(m_entries,
                  [&](const auto& item) { return now - item.second.lastSeen >= kLogPause; });
    if (m_entries.size() < kMaxAddresses)
        return;
    const auto quietest = std::min_element(
        m_entries.begin(), m_entries.end(),
        [](const auto& a, const auto& b) { return a.second.lastSeen < b.second.lastSeen; });
    // One erased entry is enough, as Failed adds one at a time.
    m_entries.erase(quietest);
}

}  // namespace service
