// What a complete reply means: the routing state it reports, the EDID settings it carries, or
// the acknowledgement of a write. The dialog turns the result into label, page and status
// updates.
#pragma once

#include <cstdint>

// Input index (0..3) shown by each output (0..3). Values the switch reports are stored as
// received.
extern std::int32_t g_nRoute[4];
// 1 while the serial link is open; commands are handed to the port only then.
extern std::int32_t g_bConnected;

enum class ReplyKind {
    RouteOne,      // types 0..3: g_nRoute[output] changed
    RouteAll,      // type 4: all four routes changed
    EdidSettings,  // types 5..8: g_PortCfg[port] decoded
    AckDone,       // type 9 with entry 1 == 1
    None,          // a negative acknowledgement, or types 10..255
};

struct ReplyEffect {
    ReplyKind kind = ReplyKind::None;
    int index = 0;  // the output (RouteOne) or the input (EdidSettings)
};

// Applies the reply in g_RxBuf to the routing state and the EDID records. Does not clear it.
ReplyEffect ApplyReply();

// Label text of a route value: 0 -> "1", 1 -> "2", 2 -> "3", anything else -> "4".
const char* RouteLabelText(std::int32_t route);
