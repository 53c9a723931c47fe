#include "service/EventFeed.h"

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

std::string EventFeed::Format(std::uint64_t id, const std::string& type, const std::string& data) {
    return "id: " + std::to_string(id) + "\nevent: " + type + "\ndata: " + data + "\n\n";
}

void EventFeed::Publish(const std::string& type, const std::string& data) {
    const std::uint64_t id = m_nextId++;
    m_kept.push_back({id, Format(id, type, data)});
    if (m_kept.size() > kKeptEvents)
        m_kept.pop_front();
    // A subscriber may leave while it is handed the event (its client is too slow).
    const std::vector<Subscriber*> subscribers(m_subscribers.begin(), m_subscribers.end());
    for (Subscriber* subscriber : subscribers) {
        if (m_subscribers.contains(subscriber))
            subscriber->OnEvent(m_kept.back().text);
    }
}

std::optional<std::vector<std::string>> EventFeed::Since(std::uint64_t id) const {
    if (id > LastId())
        return std::nullopt;
    std::vector<std::string> texts;
    if (id == LastId())
        return texts;
    if (m_kept.empty() || m_kept.front().id > id + 1)
        return std::nullopt;
    for (const Kept& kept : m_kept) {
        if (kept.id > id)
            texts.push_back(kept.text);
    }
    return texts;
}

}  // namespace service
