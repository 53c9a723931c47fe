#include "protocol/ReplyDecoder.h"

#include <algorithm>
#include <iterator>

std::int32_t g_RxBuf[kRxBufSize];
std::int32_t g_nRxCount;
std::uint8_t g_bRxHalf;
std::uint8_t g_nRxState;

namespace {

// Value of a hex digit, or -1 for any other character.
int HexDigitValue(unsigned char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    return -1;
}

}  // namespace

bool DecodeReplyChar(unsigned char ch) {
    if (ch == 'S') {
        // Restarts the frame even inside one; entries of an abandoned frame stay in the buffer.
        g_nRxCount = 0;
        g_nRxState = RX_IN_FRAME;
        g_bRxHalf = 0;
        return false;
    }
    if (ch == 'L') {
        if (g_nRxState != RX_IN_FRAME) {
            return false;
        }
        g_nRxState = RX_COMPLETE;
        return true;
    }
    const int value = HexDigitValue(ch);
    // A reply longer than the buffer keeps its first kRxBufSize bytes; the rest is dropped
    // until the frame ends.
    if (g_nRxState != RX_IN_FRAME || value < 0 || g_nRxCount >= kRxBufSize) {
        return false;
    }
    if (g_bRxHalf == 0) {
        g_RxBuf[g_nRxCount] = value * 16;
        g_bRxHalf = 1;
    } else {
        g_RxBuf[g_nRxCount] |= value;
        g_bRxHalf = 0;
        ++g_nRxCount;
    }
    return false;
}

void EndReply() {
    if (g_nRxState == RX_COMPLETE) {
        g_nRxState = RX_IDLE;
    }
}

void ClearReplyBuffer() {
    std::fill(std::begin(g_RxBuf), std::end(g_RxBuf), 0);
}
