/*
 * Holds outgoing messages in order and says which bytes may be written at a given time, after a
 * fixed delay and, if paced, at serial line speed. Push stamps each message with its release time;
 * the caller then waits until NextDue, writes what Due returns and reports the count actually
 * written to Consume. The clock is always passed in, never read here.
 */
#include "tools/switch_sim/OutputQueue.h"

#include <algorithm>
#include <utility>

namespace switch_sim {
namespace {

// A start bit, eight data bits and a stop bit.
constexpr long long kBitsPerByte = 10;

}  // namespace

// At 9600 baud a byte takes 10 * 1000000000 / 9600 = 1041666 ns, rounded down; zero means unpaced.
OutputQueue::OutputQueue(std::chrono::milliseconds delay, int paceBaud)
    : m_delay(delay),
      m_byteTime(paceBaud > 0 ? std::chrono::nanoseconds(kBitsPerByte * 1'000'000'000 / paceBaud)
                              : std::chrono::nanoseconds::zero()) {}

bool OutputQueue::Push(std::string message, Clock::time_point now) {
    // Empty messages are never queued, so the front message always has a byte left to send.
    if (message.empty()) {
        return true;
    }
    if (m_queuedBytes + message.size() > kMaxQueuedBytes) {
        return false;
    }
    // Counted before the move below, which leaves the size of message unspecified.
    m_queuedBytes += message.size();
    m_messages.push_back(Message{std::move(message), 0, now + m_delay});
    return true;
}

// Reads the front message, so the queue must not be empty.
OutputQueue::Clock::time_point OutputQueue::NextByteStart() const {
    const Message& front = m_messages.front();
    return m_byteTime == std::chrono::nanoseconds::zero() ? front.release
                                                          : std::max(front.release, m_lineFreeAt);
}

std::string_view OutputQueue::Due(Clock::time_point now) const {
    if (m_messages.empty()) {
        return {};
    }
    const Clock::time_point start = NextByteStart();
    if (now < start) {
        return {};
    }
    const Message& front = m_messages.front();
    std::string_view rest = std::string_view(front.bytes).substr(front.sent);
    if (m_byteTime != std::chrono::nanoseconds::zero()) {
        // One byte at `start`, then one more each byte time: a late wake-up catches up in one
        // write instead of falling behind the line speed.
        const auto started = static_cast<std::size_t>((now - start) / m_byteTime) + 1;
        // At 9600 baud, a wake-up 3 ms after start allows 2 + 1 = 3 bytes.
        rest = rest.substr(0, std::min(rest.size(), started));
    }
    return rest;
}

void OutputQueue::Consume(std::size_t count) {
    if (count == 0) {
        return;
    }
    if (m_byteTime != std::chrono::nanoseconds::zero()) {
        // Counts from the planned start, not from the time of the write, so lateness doesn't add
        // up. It must come before pop_front, as NextByteStart reads the front message.
        m_lineFreeAt = NextByteStart() + m_byteTime * static_cast<long long>(count);
    }
    Message& front = m_messages.front();
    front.sent += count;
    m_queuedBytes -= count;
    if (front.sent == front.bytes.size()) {
        m_messages.pop_front();
    }
}

std::optional<OutputQueue::Clock::time_point> OutputQueue::NextDue() const {
    if (m_messages.empty()) {
        return std::nullopt;
    }
    return NextByteStart();
}

void OutputQueue::Clear() {
    m_messages.clear();
    // m_lineFreeAt stays, so a paced message pushed next still waits for the bytes already sent.
    m_queuedBytes = 0;
}

}  // namespace switch_sim
