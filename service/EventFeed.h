// The numbered events of the service: every change (route, connection, labels, scenes) gets
// the next number and is kept among the last 256, so that a client that lost its stream can
// resume from the last one it saw. Subscribers get each event as Server-Sent Events text.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace service {

inline constexpr std::size_t kKeptEvents = 256;
// Each write to a client is a system call: a thousand of them at once would keep the loop from
// everyone else for many milliseconds.
inline constexpr std::size_t kHandedAtOnce = 32;

class EventFeed {
public:
    class Subscriber {
    public:
        virtual ~Subscriber() = default;
        // `text` is one whole event in the event-stream format.
        virtual void OnEvent(const std::string& text) = 0;
    };

    // Runs `work` in the service's loop after what is ready there now.
    using Defer = std::function<void(std::function<void()> work)>;
    // Subscribers then get an event kHandedAtOnce at a time, and the loop serves others in
    // between; without it, all of them at once.
    void SetDefer(Defer defer) { m_defer = std::move(defer); }

    // Numbers the event, keeps it and hands it to every subscriber, in the order of events.
    void Publish(const std::string& type, const std::string& data);
    // The number of the last event; before the first, one less than the first will be.
    std::uint64_t LastId() const { return m_nextId - 1; }
    // The texts of the events after `id`, when all of them are still kept; nullopt otherwise.
    std::optional<std::vector<std::string>> Since(std::uint64_t id) const;

    void Subscribe(Subscriber* subscriber) { m_subscribers.insert(subscriber); }
    void Unsubscribe(Subscriber* subscriber);
    std::size_t Subscribers() const { return m_subscribers.size(); }

    // "id: N\nevent: TYPE\ndata: DATA\n\n"; `data` must hold no line end.
    static std::string Format(std::uint64_t id, const std::string& type, const std::string& data);

private:
    struct Kept {
        std::uint64_t id;
        std::string text;
    };
    // Numbers go on from a run before, rather than start at 1 again: a client that resumes with
    // a number from before a restart gets a snapshot, not events that are not the ones it missed.
    std::uint64_t m_nextId = FirstId();
    static std::uint64_t FirstId();
    // An event on its way to the subscribers it had when it was published.
    struct Delivery {
        std::string text;
        std::vector<Subscriber*> to;
        std::size_t next = 0;
    };
    void Deliver();

    std::deque<Kept> m_kept;
    std::set<Subscriber*> m_subscribers;
    std::deque<Delivery> m_deliveries;
    Defer m_defer;
    bool m_bDelivering = false;
    // Deferred work finds the feed gone when this is.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace service
