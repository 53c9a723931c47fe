// What a complete reply does to the window's state: the routing it reports and the EDID
// settings it carries. The dialog turns the result into label, page and status updates.
#pragma once

#include <cstdint>

#include "protocol/Reply.h"

// Input index (0..3) shown by each output (0..3). Values the switch reports are stored as
// received.
extern std::int32_t g_nRoute[4];
// 1 while the serial link is open; commands are handed to the port only then.
extern std::int32_t g_bConnected;

// Applies the reply in g_RxBuf to the routing state and the EDID records. Does not clear it.
ReplyEffect ApplyReply();

// Label text of a route value: 0 -> "1", 1 -> "2", 2 -> "3", anything else -> "4".
const char* RouteLabelText(std::int32_t route);
