/*
 * Runs the conversation as a state machine. Submit fills the queue, NextToSend moves one request
 * into flight, and Feed, Expire or Disconnected ends it, which frees the slot for the next. Feed
 * parts noise from frames and hands each finished frame to OnFrame, which updates the known state
 * and ends the command that the frame answers. Two flags cover acknowledgements that cannot be
 * told apart: m_resyncing lets only a read of the routes out, and m_outOfStep has a write's reply
 * checked by a read under the same ticket.
 */
#include "session/Session.h"

#include <algorithm>
#include <utility>

#include "edid/EdidPayload.h"
#include "protocol/SwitchReplies.h"

namespace session {
namespace {

// Noise is kept for the record, not for its bulk: a line that never stops babbling must not
// grow memory.
constexpr std::size_t kMaxNoise = 256;
constexpr char kNoiseCut[] = "...";
constexpr std::string_view kDoneReply = "S0901L";

bool IsInput(std::int32_t input) {
    return input >= 0 && input < kInputs;
}

}  // namespace

Session::Session(Options options) : m_options(options) {}

std::optional<Ticket> Session::Submit(Request request, std::optional<Clock::time_point> answerBy) {
    if (!m_state.connected)
        return std::nullopt;
    // Tickets start at 1, which leaves 0 for no command. The session's own reads draw from the
    // same counter, so events can name tickets that Submit never returned.
    const Ticket ticket = m_nextTicket++;
    m_queue.push_back({ticket, std::move(request), answerBy, std::nullopt});
    return ticket;
}

bool Session::Drop(Ticket ticket) {
    // A read back belongs to a write that was sent.
    return std::erase_if(m_queue, [ticket](const Pending& pending) {
               return pending.ticket == ticket && !pending.check;
           }) != 0;
}

std::optional<std::string> Session::NextToSend(Clock::time_point now) {
    if (!m_state.connected || m_inFlight)
        return std::nullopt;
    // One whose time ran out is left for Expire to end.
    const auto next = std::find_if(m_queue.begin(), m_queue.end(), [now](const Pending& pending) {
        return !pending.answerBy || now < *pending.answerBy;
    });
    if (next == m_queue.end())
        return std::nullopt;
    // The read made here goes straight into flight and leaves the queue alone, so the request that
    // was next keeps its place.
    if (m_resyncing && next->request.kind != RequestKind::kReadRoutes) {
        // The read of a resync that went unanswered itself is made again before the next write.
        m_inFlight =
            InFlight{m_nextTicket++, Request::ReadRoutes(), now + m_options.timeout, std::nullopt};
        return m_inFlight->request.frame;
    }
    // Moved out before the erase, which ends the element that `next` points to.
    Pending sent = std::move(*next);
    m_queue.erase(next);
    Clock::time_point deadline = now + m_options.timeout;
    // Whichever comes first counts: with a timeout of 500 ms and 200 ms left until answerBy, the
    // command times out after 200 ms.
    if (sent.answerBy)
        deadline = std::min(deadline, *sent.answerBy);
    m_inFlight = InFlight{sent.ticket, std::move(sent.request), deadline, std::move(sent.check)};
    return m_inFlight->request.frame;
}

std::optional<Clock::time_point> Session::Deadline() const {
    std::optional<Clock::time_point> due;
    if (m_inFlight)
        due = m_inFlight->deadline;
    // Queued requests count even while another is in flight, because Expire ends them
    // independently of it.
    for (const Pending& pending : m_queue) {
        if (pending.answerBy && (!due || *pending.answerBy < *due))
            due = pending.answerBy;
    }
    return due;
}

std::vector<Event> Session::Feed(std::string_view bytes) {
    std::vector<Event> events;
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        // Only an idle decoder can meet noise. Once an 'S' has opened a frame, each byte goes to
        // the decoder until it is idle again.
        if (m_decoder.State() == RX_IDLE && byte != 'S') {
            // The first byte past the limit adds the mark and later ones find it there, so the
            // text stops at 256 + 3 = 259 characters at most.
            if (m_noise.size() < kMaxNoise)
                m_noise += ch;
            else if (!m_noise.ends_with(kNoiseCut))
                m_noise += kNoiseCut;
            continue;
        }
        if (!m_decoder.Feed(byte))
            continue;
        // Noise goes out first, so the events keep the order in which the bytes came.
        FlushNoise(events);
        OnFrame(events);
        // As the window does after every reply: a short reply must not read the last one's bytes.
        m_decoder.Clear();
        m_decoder.EndReply();
    }
    return events;
}

std::vector<Event> Session::Expire(Clock::time_point now) {
    std::vector<Event> events;
    if (m_inFlight && now >= m_inFlight->deadline) {
        FlushNoise(events);
        events.push_back({EventKind::kTimedOut, m_inFlight->ticket, {}, 0, 0});
        // The pointer leads into m_inFlight, which is why the reset comes after this block. A read
        // back that times out counts as its write here.
        if (const Request* write = WriteInFlight()) {
            // The switch may yet do it: what it did is read before anything else is believed.
            if (write->kind == RequestKind::kApplyEdid)
                m_state.edid[write->input].reset();
            m_resyncing = true;
            m_queue.push_front({m_nextTicket++, Request::ReadRoutes(), std::nullopt, std::nullopt});
        }
        m_inFlight.reset();
        // Equality makes the third time-out in a row the one that reports; a fourth adds no second
        // event. OnFrame sets the count back to 0.
        if (++m_unanswered == kUnansweredLimit && m_state.answering) {
            m_state.answering = false;
            events.push_back({EventKind::kNotAnswering, 0, {}, 0, 0});
        }
    }
    // The route read queued above has no answerBy, so it cannot expire here.
    std::erase_if(m_queue, [&](const Pending& pending) {
        if (!pending.answerBy || now < *pending.answerBy)
            return false;
        events.push_back({EventKind::kExpired, pending.ticket, {}, 0, 0});
        return true;
    });
    return events;
}

std::vector<Event> Session::Connected() {
    m_state.connected = true;
    if (m_options.readRoutesOnConnect)
        m_queue.push_front({m_nextTicket++, Request::ReadRoutes(), std::nullopt, std::nullopt});
    return {};
}

std::vector<Event> Session::Disconnected() {
    std::vector<Event> events;
    // The known routes and EDID settings stay in the state while the line is down.
    m_state.connected = false;
    FlushNoise(events);
    if (m_inFlight)
        events.push_back({EventKind::kOffline, m_inFlight->ticket, {}, 0, 0});
    m_inFlight.reset();
    for (const Pending& pending : m_queue)
        events.push_back({EventKind::kOffline, pending.ticket, {}, 0, 0});
    m_queue.clear();
    // What came before the line broke belongs to no reply after it.
    m_decoder = ReplyDecoder();
    m_resyncing = false;
    m_outOfStep = false;
    m_unanswered = 0;
    // Set without a kAnswering event: the next line starts as if the switch answers.
    m_state.answering = true;
    return events;
}

void Session::OnFrame(std::vector<Event>& events) {
    const std::int32_t* bytes = m_decoder.Bytes();
    const ReplyEffect effect = ReadReply(bytes);
    // Any finished frame proves that the switch is there, even one that turns out to be unknown.
    m_unanswered = 0;
    if (!m_state.answering) {
        m_state.answering = true;
        events.push_back({EventKind::kAnswering, 0, {}, 0, 0});
    }
    Event event;
    event.text = m_decoder.FrameText();
    event.index = effect.index;
    // The check of a write, when the command in flight reads one back.
    std::optional<Check> check = m_inFlight ? m_inFlight->check : std::nullopt;
    switch (effect.kind) {
        case ReplyKind::RouteOne:
            // A route of an input the switch does not have is no report of it: it is dropped.
            if (!IsInput(bytes[1])) {
                event.kind = EventKind::kUnknownReply;
                break;
            }
            event.kind = EventKind::kRouteReport;
            event.routesChanged = StoreRoute(effect.index, bytes[1]);
            event.ticket = Answer(RequestKind::kReadRoute, effect.index);
            break;
        case ReplyKind::RouteAll:
            // All four are checked before one is stored, so a single bad input leaves every known
            // route as it was.
            if (!std::all_of(bytes + 1, bytes + 1 + kOutputs, IsInput)) {
                event.kind = EventKind::kUnknownReply;
                break;
            }
            event.kind = EventKind::kRoutesAnswered;
            for (int output = 0; output < kOutputs; ++output)
                event.routesChanged |= StoreRoute(output, bytes[1 + output]);
            event.ticket = Answer(RequestKind::kReadRoutes);
            // Any valid reply with all four routes ends the resync, whether or not a command asked
            // for it.
            m_resyncing = false;
            // `check` was copied before Answer emptied m_inFlight. With ticket 0 the reply did not
            // end the read back, and the check goes on waiting.
            if (event.ticket != 0 && check)
                EndCheck(*check, m_state.routes[check->write.output] == check->write.input, event);
            break;
        case ReplyKind::EdidSettings: {
            event.kind = EventKind::kEdidAnswered;
            PortEdidConfig config{};
            DecodeEdidReply(bytes, config);
            m_state.edid[effect.index] = config;
            event.ticket = Answer(RequestKind::kReadEdid, effect.index);
            if (event.ticket != 0 && check)
                EndCheck(*check, config == check->write.edid, event);
            break;
        }
        case ReplyKind::AckDone:
        case ReplyKind::Refused: {
            const bool done = effect.kind == ReplyKind::AckDone;
            event.kind = done ? EventKind::kAcknowledged : EventKind::kRefused;
            // If a read is in flight instead, none of these branches applies: the event keeps
            // ticket 0 and the read goes on waiting.
            if (!m_inFlight) {
                // Nothing asked for it (a late answer after a time-out is explained by it).
                m_outOfStep = m_outOfStep || !m_resyncing;
            } else if (AwaitsAcknowledgement() && m_outOfStep) {
                ReadBack(event.text, done);
            } else if (AwaitsAcknowledgement()) {
                const Request& write = m_inFlight->request;
                // Nothing is read after a believed acknowledgement, so the state takes what the
                // write asked for. A refusal changes nothing.
                if (done && write.kind == RequestKind::kRoute)
                    event.routesChanged = StoreRoute(write.output, write.input);
                else if (done)
                    m_state.edid[write.input] = write.edid;
                event.ticket = m_inFlight->ticket;
                m_inFlight.reset();
            }
            break;
        }
        case ReplyKind::None:
            event.kind = EventKind::kUnknownReply;
            break;
    }
    events.push_back(std::move(event));
}

// Puts the read at the front of the queue under the write's ticket, so that no other queued
// command goes out in between and the submitter sees one end for its write. The read has no
// answerBy: the write's own limit no longer applies.
void Session::ReadBack(std::string said, bool saidDone) {
    InFlight write = std::move(*m_inFlight);
    m_inFlight.reset();
    Request read = write.request.kind == RequestKind::kRoute
                       ? Request::ReadRoutes()
                       : Request::ReadEdid(write.request.input);
    m_queue.push_front({write.ticket, std::move(read), std::nullopt,
                        Check{std::move(write.request), std::move(said), saidDone}});
}

// `done` is what the read found. If the switch said refused but the route is in place, the event
// becomes kAcknowledged with "S0901L" and the next write is read back as well.
void Session::EndCheck(const Check& check, bool done, Event& event) {
    event.kind = done ? EventKind::kAcknowledged : EventKind::kRefused;
    // Its own reply when the switch did what it said.
    const bool agreed = done == check.saidDone;
    event.text = agreed ? check.said : std::string(done ? kDoneReply : kRefusalReply);
    m_outOfStep = !agreed;
}

// The result points into m_inFlight and is valid only until that changes.
const Request* Session::WriteInFlight() const {
    if (!m_inFlight)
        return nullptr;
    if (m_inFlight->check)
        return &m_inFlight->check->write;
    return AwaitsAcknowledgement() ? &m_inFlight->request : nullptr;
}

void Session::FlushNoise(std::vector<Event>& events) {
    if (m_noise.empty())
        return;
    events.push_back({EventKind::kNoise, 0, std::exchange(m_noise, {}), 0, 0});
}

// An unknown route differs from every input, so the first report of an output counts as a change.
// Output index 2 gives 1 << 2 = 4.
std::uint8_t Session::StoreRoute(int output, std::int32_t input) {
    std::optional<std::int32_t>& route = m_state.routes[output];
    const bool changed = route != input;
    route = input;
    return changed ? static_cast<std::uint8_t>(1u << output) : 0;
}

// A report about another output or input does not end the read: it stays in flight and the result
// is 0.
Ticket Session::Answer(RequestKind kind, int index) {
    if (!m_inFlight || m_inFlight->request.kind != kind)
        return 0;
    const Request& request = m_inFlight->request;
    if (kind == RequestKind::kReadRoute && request.output != index)
        return 0;
    if (kind == RequestKind::kReadEdid && request.input != index)
        return 0;
    const Ticket ticket = m_inFlight->ticket;
    m_inFlight.reset();
    return ticket;
}

bool Session::AwaitsAcknowledgement() const {
    return m_inFlight && (m_inFlight->request.kind == RequestKind::kRoute ||
                          m_inFlight->request.kind == RequestKind::kApplyEdid);
}

}  // namespace session
