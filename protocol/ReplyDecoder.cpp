/*
 * Turns received characters into reply bytes with one state machine, Decode, which works on
 * references so that the ReplyDecoder members and the window's globals share it. "S" opens a
 * frame, digit pairs fill the buffer and "L" completes it. Once a frame is complete, digits are
 * ignored until the next "S".
 */
#include "protocol/ReplyDecoder.h"

#include <algorithm>
#include <iterator>

#include "protocol/CommandFrame.h"
#include "protocol/Digits.h"

std::int32_t g_RxBuf[kRxBufSize];
std::int32_t g_nRxCount;
std::uint8_t g_bRxHalf;
std::uint8_t g_nRxState;

namespace {

bool Decode(unsigned char ch, std::int32_t (&rxBuf)[kRxBufSize], std::int32_t& rxCount,
            std::uint8_t& rxHalf, std::uint8_t& rxState) {
    if (ch == 'S') {
        // Restarts the frame even inside one; entries of an abandoned frame stay in the buffer.
        rxCount = 0;
        rxState = RX_IN_FRAME;
        rxHalf = 0;
        return false;
    }
    // An "L" after an odd number of digits still completes the frame; the lone high digit stays in
    // the buffer but is not counted.
    if (ch == 'L') {
        if (rxState != RX_IN_FRAME) {
            return false;
        }
        rxState = RX_COMPLETE;
        return true;
    }
    const int value = HexDigitValue(static_cast<char>(ch));
    // A reply longer than the buffer keeps its first kRxBufSize bytes; the rest is dropped
    // until the frame ends.
    if (rxState != RX_IN_FRAME || value < 0 || rxCount >= kRxBufSize) {
        return false;
    }
    // The high digit is assigned, not merged, so it wipes what an earlier frame left in the entry.
    // For "3A", the entry becomes 48, then 58.
    if (rxHalf == 0) {
        rxBuf[rxCount] = value * 16;
        rxHalf = 1;
    } else {
        rxBuf[rxCount] |= value;
        rxHalf = 0;
        ++rxCount;
    }
    return false;
}

void Leave(std::uint8_t& rxState) {
    if (rxState == RX_COMPLETE) {
        rxState = RX_IDLE;
    }
}

}  // namespace

bool ReplyDecoder::Feed(unsigned char ch) {
    return Decode(ch, m_rxBuf, m_rxCount, m_rxHalf, m_rxState);
}

void ReplyDecoder::EndReply() {
    Leave(m_rxState);
}

void ReplyDecoder::Clear() {
    // Only the bytes are zeroed; count, half flag and state stay as they are.
    std::fill(std::begin(m_rxBuf), std::end(m_rxBuf), 0);
}

std::string ReplyDecoder::FrameText() const {
    std::string text = "S";
    for (int i = 0; i < m_rxCount && i < kRxBufSize; ++i) {
        text += NibbleToHex(m_rxBuf[i] >> 4);
        text += NibbleToHex(m_rxBuf[i]);
    }
    return text + "L";
}

bool DecodeReplyChar(unsigned char ch) {
    return Decode(ch, g_RxBuf, g_nRxCount, g_bRxHalf, g_nRxState);
}

void EndReply() {
    Leave(g_nRxState);
}

void ClearReplyBuffer() {
    std::fill(std::begin(g_RxBuf), std::end(g_RxBuf), 0);
}
