// What the session makes of what happens on the line: every reply, every time-out, the line
// coming and going. An event with a ticket ends the command it names.
#pragma once

#include <cstdint>
#include <string>

namespace session {

// Names a submitted command in the events that concern it; 0 is no command.
using Ticket = std::uint64_t;

enum class EventKind {
    kAcknowledged,    // "S0901L": the write in flight was done
    kRefused,         // "S0900L" and other type-9 replies: the switch would not do it
    kRoutesAnswered,  // type 4: all four routes
    kRouteReport,     // types 0..3: one route, unasked (the front panel) unless it has a ticket
    kEdidAnswered,    // types 5..8: an input's EDID settings
    kUnknownReply,    // nothing the switch sends: types 10..255, or a route of an input it lacks
    kTimedOut,        // nothing answered the command in flight in time
    kOffline,         // the line went away: the command was not (or not surely) carried out
    kNoise,           // characters outside any frame
    kNotAnswering,    // several commands in a row went unanswered while the line stayed up
    kAnswering,       // the switch answered again after kNotAnswering
    kExpired,         // the command's time ran out while it was queued: it was never sent
};

struct Event {
    EventKind kind = EventKind::kNoise;
    Ticket ticket = 0;
    std::string text;  // the reply as its bytes read ("S0102L"), or the noise as received
    int index = 0;     // the output of a route report, the input of EDID settings
    // One bit per output (bit 0: output 1) whose route, as far as it is known, changed.
    std::uint8_t routesChanged = 0;
};

}  // namespace session
