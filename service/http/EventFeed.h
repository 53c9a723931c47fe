// The numbered events of the service: every change gets the next number and is kept among the
// last 256, so that a client that lost its stream can resume from the last one it saw.
// Subscribers get each event as Server-Sent Events text, one text shared by all of them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "service/tcp/BoundedWriter.h"

namespace service {

inline constexpr std::size_t kKeptEvents = 256;
// Each hand-over to a client may be a system call: a thousand of them at once would keep the
// loop from everyone else for many milliseconds.
inline constexpr std::size_t kHandedAtOnce = 32;

class EventFeed {
public:
    class Subscriber {
    public:
        virtual ~Subscriber() = default;
        // `text` is one whole event in the event-stream format. False when the subscriber cannot
        // take it (too much waits for it): it is unsubscribed.
        virtual bool OnEvent(const SharedText& text) = 0;
        // It fell so far behind that events it has not been handed are no longer kept: it is
        // unsubscribed.
        virtual void OnFellBehind() = 0;
    };

    // Runs `work` in the service's loop after what is ready there now.
    using Defer = std::function<void(std::function<void()> work)>;
    // Subscribers then get their events kHandedAtOnce subscribers at a time, and the loop serves
    // others in between; without it, all of them at once.
    void SetDefer(Defer defer) { m_defer = std::move(defer); }

    // Numbers the event, keeps it and hands it to every subscriber, in the order of events.
    void Publish(const std::string& type, const std::string& data);
    // The number of the last event; before the first, one less than the first will be.
    std::uint64_t LastId() const { return m_nextId - 1; }
    // The texts of the events after `id`, when all of them are still kept; nullopt otherwise.
    std::optional<std::vector<SharedText>> Since(std::uint64_t id) const;

    // From the next event on.
    void Subscribe(Subscriber* subscriber);
    void Unsubscribe(Subscriber* subscriber);
    std::size_t Subscribers() const { return m_subscribers.size(); }

    // "id: N\nevent: TYPE\ndata: DATA\n\n"; `data` must hold no line end.
    static std::string Format(std::uint64_t id, const std::string& type, const std::string& data);

private:
    struct Kept {
        std::uint64_t id;
        SharedText text;
    };
    // Numbers go on from a run before, rather than start at 1 again: a client that resumes with
    // a number from before a restart gets a snapshot, not events that are not the ones it missed.
    static std::uint64_t FirstId();
    void Deliver();
    // Hands `subscriber` what it has not had yet; false when it was unsubscribed meanwhile.
    bool HandOver(Subscriber* subscriber);

    std::uint64_t m_nextId = FirstId();
    std::deque<Kept> m_kept;
    // Each subscriber with the number of the first event it has not been handed.
    std::map<Subscriber*, std::uint64_t> m_subscribers;
    // Subscribers with events to be handed, each once, in the order they became due.
    std::deque<Subscriber*> m_due;
    std::set<Subscriber*> m_isDue;
    Defer m_defer;
    bool m_delivering = false;
    // Deferred work finds the feed gone when this is.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace service
