/*
 * Numbers events, keeps the latest for clients that resume, and hands each to its subscribers.
 * Publish queues a delivery with the subscribers of that moment, and Deliver works through the
 * queue from the front, in turns when a defer function is set. m_bDelivering stays true between
 * turns, so an event published meanwhile, even from within OnEvent, only joins the queue and keeps
 * its order.
 */
#include "service/EventFeed.h"

#include <algorithm>
#include <chrono>

namespace service {

std::uint64_t EventFeed::FirstId() {
    // A thousand numbers a millisecond, and below 2^53, so that JavaScript reads them exactly.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // At 1,700,000,000,000 ms the first number is 1,700,000,000,000,001; 2^53 is about
    // 9,007,000,000,000,000.
    return static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) *
               1000 +
           1;
}

std::string EventFeed::Format(std::uint64_t id, const std::string& type, const std::string& data) {
    return "id: " + std::to_string(id) + "\nevent: " + type + "\ndata: " + data + "\n\n";
}

void EventFeed::Publish(const std::string& type, const std::string& data) {
    const std::uint64_t id = m_nextId++;
    m_kept.push_back({id, Format(id, type, data)});
    if (m_kept.size() > kKeptEvents)
        m_kept.pop_front();
    m_deliveries.push_back({m_kept.back().text, {m_subscribers.begin(), m_subscribers.end()}});
    if (!m_bDelivering)
        Deliver();
}

void EventFeed::Deliver() {
    m_bDelivering = true;
    std::size_t budget = m_defer ? kHandedAtOnce : SIZE_MAX;
    while (!m_deliveries.empty() && budget > 0) {
        Delivery& delivery = m_deliveries.front();
        // `next` moves on before the call, so an Unsubscribe from within OnEvent touches only the
        // slots still to come. With 100 subscribers the turns take 32, 32, 32 and 4.
        for (; delivery.next < delivery.to.size() && budget > 0; --budget) {
            if (Subscriber* subscriber = delivery.to[delivery.next++])
                subscriber->OnEvent(delivery.text);
        }
        if (delivery.next == delivery.to.size())
            m_deliveries.pop_front();
    }
    if (m_deliveries.empty()) {
        m_bDelivering = false;
        return;
    }
    m_defer([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.expired())
            Deliver();
    });
}

void EventFeed::Unsubscribe(Subscriber* subscriber) {
    m_subscribers.erase(subscriber);
    // It may leave while it or another is handed an event (a client too slow), or between the
    // turns of a delivery; a new subscriber may then take its address.
    for (Delivery& delivery : m_deliveries)
        std::replace(delivery.to.begin() + static_cast<std::ptrdiff_t>(delivery.next),
                     delivery.to.end(), subscriber, static_cast<Subscriber*>(nullptr));
}

std::optional<std::vector<std::string>> EventFeed::Since(std::uint64_t id) const {
    if (id > LastId())
        return std::nullopt;
    std::vector<std::string> texts;
    if (id == LastId())
        return texts;
    // The oldest kept event may be at most the one right after `id`: with 10 as the oldest, 9 can
    // resume but 8 has missed event 9.
    if (m_kept.empty() || m_kept.front().id > id + 1)
        return std::nullopt;
    for (const Kept& kept : m_kept) {
        if (kept.id > id)
            texts.push_back(kept.text);
    }
    return texts;
}

}  // namespace service
