/*
 * Numbers and formats events, keeps the latest ones and hands them to subscribers. Publish stores
 * an event and queues the subscribers; Deliver works through that queue, and HandOver gives one
 * subscriber all it has not yet had. m_subscribers holds the number of the next event for each
 * subscriber, and m_isDue keeps one from being queued twice. With m_defer set, a long queue is
 * spread over several turns.
 */
#include "service/http/EventFeed.h"

#include <algorithm>
#include <chrono>

namespace service {

std::uint64_t EventFeed::FirstId() {
    // A thousand numbers a millisecond, and below 2^53, so that JavaScript reads them exactly.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) *
               1000 +
           1;
}

// Neither `type` nor `data` may hold a line break, which would end its field early; the blank line
// ends the event.
std::string EventFeed::Format(std::uint64_t id, const std::string& type, const std::string& data) {
    return "id: " + std::to_string(id) + "\nevent: " + type + "\ndata: " + data + "\n\n";
}

void EventFeed::Publish(const std::string& type, const std::string& data) {
    const std::uint64_t id = m_nextId++;
    m_kept.push_back({id, Share(Format(id, type, data))});
    if (m_kept.size() > kKeptEvents)
        m_kept.pop_front();
    for (const auto& [subscriber, next] : m_subscribers) {
        if (m_isDue.insert(subscriber).second)
            m_due.push_back(subscriber);
    }
    // A Publish from within a callback, or while a deferred turn is pending, just queues: the
    // delivery under way gets to it.
    if (!m_delivering)
        Deliver();
}

void EventFeed::Subscribe(Subscriber* subscriber) {
    m_subscribers[subscriber] = m_nextId;
}

void EventFeed::Unsubscribe(Subscriber* subscriber) {
    m_subscribers.erase(subscriber);
    // Its place among the due is skipped when its turn comes; a new subscriber may then have
    // its address, and is handed what it is due then.
    m_isDue.erase(subscriber);
}

bool EventFeed::HandOver(Subscriber* subscriber) {
    for (;;) {
        const auto found = m_subscribers.find(subscriber);
        if (found == m_subscribers.end())
            return false;
        std::uint64_t& next = found->second;
        if (next == m_nextId)
            return true;
        if (m_kept.empty() || next < m_kept.front().id) {
            m_subscribers.erase(found);
            subscriber->OnFellBehind();
            return false;
        }
        // Kept numbers are consecutive, so the difference is the index: with 101 in front, event
        // 103 is at 2.
        const SharedText& text = m_kept[next - m_kept.front().id].text;
        ++next;
        if (!subscriber->OnEvent(text)) {
            m_subscribers.erase(subscriber);
            return false;
        }
    }
}

void EventFeed::Deliver() {
    m_delivering = true;
    std::size_t budget = m_defer ? kHandedAtOnce : SIZE_MAX;
    while (!m_due.empty() && budget > 0) {
        Subscriber* subscriber = m_due.front();
        m_due.pop_front();
        if (m_isDue.erase(subscriber) == 0)
            continue;
        --budget;
        HandOver(subscriber);
    }
    if (m_due.empty()) {
        m_delivering = false;
        return;
    }
    // m_delivering stays true meanwhile, so that Publish starts no second delivery. The weak
    // pointer makes the call do nothing if the feed is gone by then.
    m_defer([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.expired())
            Deliver();
    });
}

std::optional<std::vector<SharedText>> EventFeed::Since(std::uint64_t id) const {
    if (id > LastId())
        return std::nullopt;
    std::vector<SharedText> texts;
    if (id == LastId())
        return texts;
    // With 101 to 103 kept, an `id` of 100 gets all three, but 99 gets nullopt because event 100
    // is gone.
    if (m_kept.empty() || m_kept.front().id > id + 1)
        return std::nullopt;
    for (const Kept& kept : m_kept) {
        if (kept.id > id)
            texts.push_back(kept.text);
    }
    return texts;
}

}  // namespace service
