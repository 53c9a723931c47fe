#include "session/Session.h"

#include <utility>

#include "edid/EdidPayload.h"

namespace session {
namespace {

// Noise is kept for the record, not for its bulk: a line that never stops babbling must not
// grow memory.
constexpr std::size_t kMaxNoise = 256;
constexpr char kNoiseCut[] = "...";

}  // namespace

Session::Session(Options options) : m_options(options) {}

std::optional<Ticket> Session::Submit(Request request) {
    if (!m_state.connected)
        return std::nullopt;
    const Ticket ticket = m_nextTicket++;
    m_queue.push_back({ticket, std::move(request)});
    return ticket;
}

bool Session::Drop(Ticket ticket) {
    return std::erase_if(
               m_queue, [ticket](const Pending& pending) { return pending.ticket == ticket; }) != 0;
}

std::optional<std::string> Session::NextToSend(Clock::time_point now) {
    if (!m_state.connected || m_inFlight || m_queue.empty())
        return std::nullopt;
    if (m_resyncing && m_queue.front().request.kind != RequestKind::kReadRoutes) {
        // The read of a resync that went unanswered itself is made again before the next write.
        m_inFlight = InFlight{m_nextTicket++, Request::ReadRoutes(), now + m_options.timeout};
        return m_inFlight->request.frame;
    }
    Pending next = std::move(m_queue.front());
    m_queue.pop_front();
    m_inFlight = InFlight{next.ticket, std::move(next.request), now + m_options.timeout};
    return m_inFlight->request.frame;
}

std::optional<Clock::time_point> Session::Deadline() const {
    if (!m_inFlight)
        return std::nullopt;
    return m_inFlight->deadline;
}

std::vector<Event> Session::Feed(std::string_view bytes) {
    std::vector<Event> events;
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (m_decoder.State() == RX_IDLE && byte != 'S') {
            if (m_noise.size() < kMaxNoise)
                m_noise += ch;
            else if (!m_noise.ends_with(kNoiseCut))
                m_noise += kNoiseCut;
            continue;
        }
        if (!m_decoder.Feed(byte))
            continue;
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
    if (!m_inFlight || now < m_inFlight->deadline)
        return events;
    FlushNoise(events);
    events.push_back({EventKind::kTimedOut, m_inFlight->ticket, {}, 0, 0});
    if (AwaitsAcknowledgement()) {
        // The switch may yet do it: what it did is read before anything else is believed.
        if (m_inFlight->request.kind == RequestKind::kApplyEdid)
            m_state.edid[m_inFlight->request.input].reset();
        m_resyncing = true;
        m_queue.push_front({m_nextTicket++, Request::ReadRoutes()});
    }
    m_inFlight.reset();
    if (++m_unanswered == kUnansweredLimit && m_state.answering) {
        m_state.answering = false;
        events.push_back({EventKind::kNotAnswering, 0, {}, 0, 0});
    }
    return events;
}

std::vector<Event> Session::Connected() {
    m_state.connected = true;
    if (m_options.readRoutesOnConnect)
        m_queue.push_front({m_nextTicket++, Request::ReadRoutes()});
    return {};
}

std::vector<Event> Session::Disconnected() {
    std::vector<Event> events;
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
    m_unanswered = 0;
    m_state.answering = true;
    return events;
}

void Session::OnFrame(std::vector<Event>& events) {
    const std::int32_t* bytes = m_decoder.Bytes();
    const ReplyEffect effect = ReadReply(bytes);
    m_unanswered = 0;
    if (!m_state.answering) {
        m_state.answering = true;
        events.push_back({EventKind::kAnswering, 0, {}, 0, 0});
    }
    Event event;
    event.text = m_decoder.FrameText();
    event.index = effect.index;
    switch (effect.kind) {
        case ReplyKind::RouteOne:
            event.kind = EventKind::kRouteReport;
            event.routesChanged = StoreRoute(effect.index, bytes[1]);
            event.ticket = Answer(RequestKind::kReadRoute, effect.index);
            break;
        case ReplyKind::RouteAll:
            event.kind = EventKind::kRoutesAnswered;
            for (int output = 0; output < kOutputs; ++output)
                event.routesChanged |= StoreRoute(output, bytes[1 + output]);
            event.ticket = Answer(RequestKind::kReadRoutes);
            m_resyncing = false;
            break;
        case ReplyKind::EdidSettings: {
            event.kind = EventKind::kEdidAnswered;
            PortEdidConfig config{};
            DecodeEdidReply(bytes, config);
            m_state.edid[effect.index] = config;
            event.ticket = Answer(RequestKind::kReadEdid, effect.index);
            break;
        }
        case ReplyKind::AckDone:
            event.kind = EventKind::kAcknowledged;
            if (AwaitsAcknowledgement()) {
                const Request& done = m_inFlight->request;
                if (done.kind == RequestKind::kRoute)
                    event.routesChanged = StoreRoute(done.output, done.input);
                else
                    m_state.edid[done.input] = done.edid;
                event.ticket = m_inFlight->ticket;
                m_inFlight.reset();
            }
            break;
        case ReplyKind::Refused:
            event.kind = EventKind::kRefused;
            if (AwaitsAcknowledgement()) {
                event.ticket = m_inFlight->ticket;
                m_inFlight.reset();
            }
            break;
        case ReplyKind::None:
            event.kind = EventKind::kUnknownReply;
            break;
    }
    events.push_back(std::move(event));
}

void Session::FlushNoise(std::vector<Event>& events) {
    if (m_noise.empty())
        return;
    events.push_back({EventKind::kNoise, 0, std::exchange(m_noise, {}), 0, 0});
}

std::uint8_t Session::StoreRoute(int output, std::int32_t input) {
    std::optional<std::int32_t>& route = m_state.routes[output];
    const std::optional<std::int32_t> known =
        input >= 0 && input < kInputs ? std::optional(input) : std::nullopt;
    const bool changed = route != known;
    route = known;
    return changed ? static_cast<std::uint8_t>(1u << output) : 0;
}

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
