// The reply decoder: assembles the bytes of one reply frame ("S", pairs of hex digits, "L")
// from the characters the switch sends, one character per call. Only upper-case "S" and "L"
// delimit frames; every other non-hex character is ignored wherever it stands.
//
// One algorithm, two holders: the window keeps its decoder in process-wide variables, and every
// session holds a ReplyDecoder of its own, so that two sessions in one process never meet.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kRxBufSize = 250;

enum RxState : std::uint8_t { RX_IDLE = 0, RX_IN_FRAME = 1, RX_COMPLETE = 2 };

class ReplyDecoder {
public:
    // Feeds one received character. Returns true when it completed a frame: the state is then
    // RX_COMPLETE, Bytes() hold the reply, and the caller acts on it and calls EndReply().
    bool Feed(unsigned char ch);
    // Leaves the completed state (RX_COMPLETE -> RX_IDLE).
    void EndReply();
    // Sets every entry of the reply buffer to 0.
    void Clear();

    // The bytes of the reply; entry 0 is the type. Entries the frame did not carry read as 0, or
    // as an abandoned frame left them.
    const std::int32_t* Bytes() const { return m_rxBuf; }
    std::uint8_t State() const { return m_rxState; }
    // The completed reply as its bytes read, with upper-case digits: "S0901L".
    std::string FrameText() const;

private:
    std::int32_t m_rxBuf[kRxBufSize] = {};
    std::int32_t m_rxCount = 0;
    std::uint8_t m_rxHalf = 0;
    std::uint8_t m_rxState = RX_IDLE;
};

// The window's decoder state, process-wide and used on the UI thread only.
extern std::int32_t g_RxBuf[kRxBufSize];  // bytes of the reply; entry 0 is the type
extern std::int32_t g_nRxCount;           // complete bytes so far = index being assembled
extern std::uint8_t g_bRxHalf;            // 1 after the high digit of the current byte
extern std::uint8_t g_nRxState;           // RxState

// ReplyDecoder::Feed, EndReply and Clear on the window's decoder state.
bool DecodeReplyChar(unsigned char ch);
void EndReply();
void ClearReplyBuffer();
