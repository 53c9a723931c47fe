// The session as the service drives it, under arbitrary input: commands of line clients parsed
// from arbitrary bytes, replies from arbitrary bytes, the clock and the line coming and going in
// any order. Checked after every step: one command in flight at most, every command ended once,
// the state within what replies can carry, the noise kept within its bound, and no
// acknowledgement taken for a write between a write's time-out and the answer to the routes read
// after it (a late acknowledgement names no command).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "FuzzCheck.h"
#include "protocol/CommandParser.h"
#include "session/Session.h"

namespace {

using session::Clock;

// A chunk of the input: its first byte gives the length (at most 63) of what follows.
std::string_view Chunk(const std::uint8_t*& data, const std::uint8_t* end) {
    if (data == end)
        return {};
    const std::size_t wanted = *data++ & 0x3F;
    const std::size_t length = std::min<std::size_t>(wanted, end - data);
    const std::string_view chunk(reinterpret_cast<const char*>(data), length);
    data += length;
    return chunk;
}

class Driver {
public:
    void Submit(const std::optional<session::Request>& request) {
        if (!request)
            return;
        if (const std::optional<session::Ticket> ticket = m_session.Submit(*request)) {
            FUZZ_CHECK(m_state.connected);
            FUZZ_CHECK(m_open.insert(*ticket).second && !m_ended.contains(*ticket));
        } else {
            FUZZ_CHECK(!m_session.State().connected);
        }
    }
    void Send() {
        const bool busy = m_session.Deadline().has_value();
        if (const std::optional<std::string> frame = m_session.NextToSend(m_now)) {
            FUZZ_CHECK(!busy && m_session.Deadline() == m_now + kTimeout);
            m_inFlightIsWrite = frame->starts_with("SW");
            // Until the switch has told its routes, only a read of them goes out.
            FUZZ_CHECK(!m_resyncing || *frame == "SR 04 L");
        }
    }
    void Events(const std::vector<session::Event>& events) {
        for (const session::Event& event : events) {
            FUZZ_CHECK(event.kind != session::EventKind::kNoise || event.text.size() <= 260);
            const bool answer = event.kind == session::EventKind::kAcknowledged ||
                                event.kind == session::EventKind::kRefused;
            FUZZ_CHECK(!(answer && event.ticket != 0 && m_resyncing));
            if (event.kind == session::EventKind::kTimedOut && m_inFlightIsWrite)
                m_resyncing = true;
            if (event.kind == session::EventKind::kRoutesAnswered ||
                event.kind == session::EventKind::kOffline)
                m_resyncing = false;
            if (event.kind == session::EventKind::kNotAnswering)
                FUZZ_CHECK(!m_session.State().answering);
            if (event.ticket == 0)
                continue;
            // The route read of a connect has a ticket of its own that nobody was given.
            FUZZ_CHECK(m_ended.insert(event.ticket).second);
            m_open.erase(event.ticket);
        }
        for (const std::optional<std::int32_t>& route : m_session.State().routes)
            FUZZ_CHECK(!route || (*route >= 0 && *route < session::kInputs));
        for (const std::optional<PortEdidConfig>& edid : m_session.State().edid)
            FUZZ_CHECK(!edid || IsWellFormed(*edid));
        m_state = m_session.State();
    }
    void Toggle() {
        if (m_session.State().connected) {
            Events(m_session.Disconnected());
            FUZZ_CHECK(m_open.empty() && !m_session.Busy());
            m_resyncing = false;
        } else {
            Events(m_session.Connected());
        }
        m_state = m_session.State();
    }
    void Run(const std::uint8_t* data, std::size_t size) {
        const std::uint8_t* end = data + size;
        Toggle();
        while (data != end) {
            const std::uint8_t op = *data++;
            switch (op % 8) {
                case 0:
                    Submit(session::Request::Route(op >> 3 & 3, op >> 5 & 3));
                    break;
                case 1:
                    Submit(session::Request::ReadRoutes());
                    break;
                case 2:
                    Submit(session::Request::ReadEdid(op >> 3 & 3));
                    break;
                case 3:
                    for (const char ch : Chunk(data, end)) {
                        if (std::optional<ReceivedFrame> frame = m_parser.Feed(ch))
                            Submit(session::Request::FromCommand(*frame));
                    }
                    break;
                case 4:
                    Send();
                    break;
                case 5:
                    Events(m_session.Feed(Chunk(data, end)));
                    break;
                case 6:
                    m_now += std::chrono::milliseconds(op >> 3) * 300;
                    Events(m_session.Expire(m_now));
                    break;
                case 7:
                    Toggle();
                    break;
            }
        }
    }

private:
    static constexpr std::chrono::milliseconds kTimeout{2000};

    session::Session m_session{{kTimeout, true}};
    session::SwitchState m_state;
    CommandParser m_parser;
    Clock::time_point m_now{};
    std::set<session::Ticket> m_open;
    std::set<session::Ticket> m_ended;
    bool m_inFlightIsWrite = false;
    bool m_resyncing = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Driver().Run(data, size);
    return 0;
}
