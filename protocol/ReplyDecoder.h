// The reply decoder: assembles the bytes of one reply frame ("S", pairs of hex digits, "L")
// from the characters the switch sends, one character per call. Only upper-case "S" and "L"
// delimit frames; every other non-hex character is ignored wherever it stands.
#pragma once

#include <cstdint>

inline constexpr int kRxBufSize = 250;

enum RxState : std::uint8_t { RX_IDLE = 0, RX_IN_FRAME = 1, RX_COMPLETE = 2 };

// Process-wide decoder state, used on the UI thread only.
extern std::int32_t g_RxBuf[kRxBufSize];  // bytes of the reply; entry 0 is the type
extern std::int32_t g_nRxCount;           // complete bytes so far = index being assembled
extern std::uint8_t g_bRxHalf;            // 1 after the high digit of the current byte
extern std::uint8_t g_nRxState;           // RxState

// Feeds one received character. Returns true when it completed a frame: g_nRxState is then
// RX_COMPLETE and the caller dispatches the reply and calls EndReply().
bool DecodeReplyChar(unsigned char ch);
// Leaves the completed state (RX_COMPLETE -> RX_IDLE).
void EndReply();
// Sets every entry of g_RxBuf to 0.
void ClearReplyBuffer();
