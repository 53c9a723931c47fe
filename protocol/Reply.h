// What a complete reply means, by its type byte: routes the switch reports, the EDID settings of
// an input, or the answer to a write. No state: the window and every session read it alike.
#pragma once

#include <cstdint>

enum class ReplyKind {
    RouteOne,      // types 0..3: the route of output `index`, input in entry 1
    RouteAll,      // type 4: the inputs of outputs 0..3 in entries 1..4
    EdidSettings,  // types 5..8: the settings of input `index` (type - 5)
    AckDone,       // type 9 with entry 1 == 1: the write was done
    Refused,       // type 9 with any other entry 1: the switch would not do it
    None,          // types 10..255
};

struct ReplyEffect {
    ReplyKind kind = ReplyKind::None;
    int index = 0;  // the output (RouteOne) or the input (EdidSettings)
};

// The meaning of the reply in `bytes` (entry 0 is the type; a short reply reads as 0 beyond its
// end). Types compare as unsigned values.
ReplyEffect ReadReply(const std::int32_t* bytes);

// How long a command waits for the switch's answer before it counts as unanswered.
inline constexpr int kReplyTimeoutMs = 8000;
