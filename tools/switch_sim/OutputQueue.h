// Holds the bytes waiting to go to the program and decides when each may be written: a fixed
// delay before every message, and optionally the pace of a real serial line.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace switch_sim {

class OutputQueue {
public:
    using Clock = std::chrono::steady_clock;

    // paceBaud 0 writes as fast as the pseudo-terminal takes the bytes.
    OutputQueue(std::chrono::milliseconds delay, int paceBaud);

    // A client that reads nothing must not make the queue grow without end.
    static constexpr std::size_t kMaxQueuedBytes = 64 * 1024;

    // False when the message was dropped because the queue is full.
    bool Push(std::string message, Clock::time_point now);

    // The bytes that may be written at `now`, all from the oldest message.
    std::string_view Due(Clock::time_point now) const;
    // `count` bytes of what Due returned have been written.
    void Consume(std::size_t count);

    // When the next byte becomes due; nothing while the queue is empty.
    std::optional<Clock::time_point> NextDue() const;

    void Clear();
    bool Empty() const { return m_messages.empty(); }
    std::size_t QueuedBytes() const { return m_queuedBytes; }

private:
    struct Message {
        std::string bytes;
        std::size_t sent = 0;
        Clock::time_point release;
    };

    // When the oldest message's next byte may start on the line.
    Clock::time_point NextByteStart() const;

    std::chrono::milliseconds m_delay;
    std::chrono::nanoseconds m_byteTime;  // zero: unpaced
    std::deque<Message> m_messages;
    std::size_t m_queuedBytes = 0;
    Clock::time_point m_lineFreeAt;  // end of the last byte on the line
};

}  // namespace switch_sim
