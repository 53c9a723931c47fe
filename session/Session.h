// One conversation with one switch: commands queued with one in flight, each reply matched to
// the command that awaits it, and the switch's state as far as it is known. The session does no
// I/O and keeps no clock: its owner writes what NextToSend gives, feeds what the line brings with
// the time it came, calls Expire when Deadline has passed, and acts on the events.
//
// An acknowledgement names no command. After a write went unanswered, a late acknowledgement of
// it must not end the next write: the routes are read first, acknowledgements are not taken
// until that read is answered, and the state is what the switch then says. An acknowledgement
// while nothing is in flight shows that answers and commands are out of step: the reply to the
// next write is not believed, what it did is read back, and that is its answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Reply.h"
#include "protocol/ReplyDecoder.h"
#include "session/Event.h"
#include "session/Request.h"
#include "session/SwitchState.h"

namespace session {

using Clock = std::chrono::steady_clock;

// Commands in a row that may go unanswered before the switch counts as not answering.
inline constexpr int kUnansweredLimit = 3;

struct Options {
    std::chrono::milliseconds timeout{kReplyTimeoutMs};  // for each command's answer
    bool readRoutesOnConnect = true;                     // every connect starts with "SR 04 L"
};

class Session {
public:
    explicit Session(Options options = {});

    // Queues a request behind those waiting. While the line is down nothing is queued: nullopt.
    // With `answerBy`, its time queued counts: it is never sent after it, it ends kExpired if it
    // is still queued then, and kTimedOut if it is in flight unanswered.
    std::optional<Ticket> Submit(Request request,
                                 std::optional<Clock::time_point> answerBy = std::nullopt);
    // Takes a queued request out unsent; false when it is in flight or not queued.
    bool Drop(Ticket ticket);
    // The frame to write now, if any: the next queued command when none is in flight. It is in
    // flight from `now` until it is answered or Deadline() passes.
    std::optional<std::string> NextToSend(Clock::time_point now);
    // When Expire is due: the command in flight times out, or a queued one's time runs out;
    // nullopt when neither can happen.
    std::optional<Clock::time_point> Deadline() const;

    // Received bytes, in order, in pieces of any size.
    std::vector<Event> Feed(std::string_view bytes);
    // Ends the command in flight if its deadline has passed, and the queued ones whose time ran
    // out.
    std::vector<Event> Expire(Clock::time_point now);

    // The line is up: commands are taken again, and the routes are read first (Options).
    std::vector<Event> Connected();
    // The line went away: the command in flight and every queued one end with kOffline.
    std::vector<Event> Disconnected();

    const SwitchState& State() const { return m_state; }
    // A command is in flight or queued.
    bool Busy() const { return m_inFlight.has_value() || !m_queue.empty(); }
    // A command is in flight: its answer is awaited.
    bool Awaiting() const { return m_inFlight.has_value(); }

private:
    // A write whose reply was not believed: what the switch said, read back by the request
    // that carries it under the write's ticket.
    struct Check {
        Request write;
        std::string said;  // its reply, as its bytes read
        bool saidDone;
    };
    struct Pending {
        Ticket ticket;
        Request request;
        std::optional<Clock::time_point> answerBy;
        std::optional<Check> check;
    };
    struct InFlight {
        Ticket ticket;
        Request request;
        Clock::time_point deadline;
        std::optional<Check> check;
    };

    void OnFrame(std::vector<Event>& events);
    void FlushNoise(std::vector<Event>& events);
    // Stores the route of `output` to one of the inputs; the bit of the output when it changed
    // what was known.
    std::uint8_t StoreRoute(int output, std::int32_t input);
    // The ticket of the command in flight if `kind`/`index` answer it (ending it), else 0.
    Ticket Answer(RequestKind kind, int index = -1);
    // The command in flight awaits an acknowledgement.
    bool AwaitsAcknowledgement() const;
    // The write in flight got its reply while answers are out of step: it is read back first.
    void ReadBack(std::string said, bool saidDone);
    // The write a read back checks has ended by what the read found: the event that ends it.
    void EndCheck(const Check& check, bool done, Event& event);
    // The write whose outcome the command in flight decides, if any.
    const Request* WriteInFlight() const;

    Options m_options;
    ReplyDecoder m_decoder;
    SwitchState m_state;
    std::deque<Pending> m_queue;
    std::optional<InFlight> m_inFlight;
    Ticket m_nextTicket = 1;
    std::string m_noise;
    // A write went unanswered: the routes are read before anything else goes out.
    bool m_resyncing = false;
    // An acknowledgement came with nothing in flight: writes are read back until one's reply
    // agrees with what the switch did.
    bool m_outOfStep = false;
    int m_unanswered = 0;
};

}  // namespace session
