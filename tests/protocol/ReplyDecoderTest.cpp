/*
 * Feeds reply texts to the decoder and checks the frames it completes, the buffer contents and the
 * state it is left in. An "S" opens a frame, each pair of hex digits fills one entry of g_RxBuf,
 * and an "L" completes it; EndReply must then return the decoder to idle before it takes more.
 * DecodeFrames and FeedReplyText run whole texts, while one test makes the calls by hand to see
 * the state in between. The rest checks the limit of kRxBufSize entries, which is 250, and that
 * the neighbouring globals survive an overlong frame.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ProtocolTestSupport.h"
#include "protocol/ReplyDecoder.h"

namespace {

struct DecodeCase {
    const char* name;
    std::string_view text;
    // Leading entries of each dispatched frame; every later entry must be 0.
    std::vector<std::vector<std::int32_t>> frames;
    std::uint8_t stateAfter;
};

// In "S0102S03L" the second "S" restarts at entry 0 without clearing, so 3 replaces 1 and the
// abandoned 2 stays: {3, 2}. In "S01FL" the lone "F" is stored at once as the high half, 0xF0. {}
// means that no frame is dispatched, {{}} one frame of zeros. The literal with \xff is split
// because a following "2" would be read as part of the escape.
const DecodeCase kDecodeCases[] = {
    {"Pairs", "S0102L", {{1, 2}}, RX_IDLE},
    {"Blanks", "S 01 02 L", {{1, 2}}, RX_IDLE},
    {"LineEnds", "S\r\n01\r\n02\r\nL", {{1, 2}}, RX_IDLE},
    {"OtherCharsInsidePair",
     "S0Z1!0\xff"
     "2L",
     {{1, 2}},
     RX_IDLE},
    {"LowerCaseDigit", "S0aL", {{10}}, RX_IDLE},
    {"MixedCaseDigits", "SaBcDeFfL", {{0xAB, 0xCD, 0xEF, 0xF0}}, RX_IDLE},
    {"LowerCaseDelimitersIgnored", "s0102l", {}, RX_IDLE},
    {"LowerCaseDelimitersInsideFrame", "S01s02lL", {{1, 2}}, RX_IDLE},
    {"RestartKeepsAbandonedEntries", "S0102S03L", {{3, 2}}, RX_IDLE},
    {"LoneHighDigit", "S01FL", {{1, 0xF0}}, RX_IDLE},
    {"LoneHighDigitReplacesAbandonedEntry", "S010203S01FL", {{1, 0xF0, 3}}, RX_IDLE},
    {"EmptyFrame", "SL", {{}}, RX_IDLE},
    {"OutsideFrameIgnored", "L0102S03L", {{3}}, RX_IDLE},
    {"AfterFrameIgnored", "S01L02LL", {{1}}, RX_IDLE},
    {"BufferClearedBetweenFrames", "S0102LS03L", {{1, 2}, {3}}, RX_IDLE},
    {"OpenFrameStaysOpen", "S0102", {}, RX_IN_FRAME},
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyDecoderCases : public ProtocolParamTest<DecodeCase> {};

TEST_P(ReplyDecoderCases, DispatchesTheFramesOfTheText) {
    const DecodeCase& c = GetParam();
    const std::vector<ReplyBytes> frames = DecodeFrames(c.text);

    // Fatal, because the loop uses the same index for both vectors.
    ASSERT_EQ(frames.size(), c.frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        std::vector<std::int32_t> expected = c.frames[f];
        // Padding to the full buffer size makes the comparison catch stale entries left by an
        // earlier frame.
        expected.resize(kRxBufSize, 0);
        EXPECT_EQ(std::vector<std::int32_t>(frames[f].begin(), frames[f].end()), expected)
            << "frame " << f;
    }
    EXPECT_EQ(g_nRxState, c.stateAfter);
}

INSTANTIATE_TEST_SUITE_P(Texts, ReplyDecoderCases, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

using ReplyDecoderTest = ProtocolTest;

// Steps through one frame by hand, since the whole-text helpers leave the decoder idle again and
// RX_COMPLETE could not be seen.
TEST_F(ReplyDecoderTest, CompletedFrameWaitsForEndReply) {
    EXPECT_FALSE(DecodeReplyChar('S'));
    EXPECT_FALSE(DecodeReplyChar('0'));
    EXPECT_FALSE(DecodeReplyChar('9'));
    // The return value is true just for the character that completes a frame, which tells the
    // caller to act on g_RxBuf before calling EndReply.
    EXPECT_TRUE(DecodeReplyChar('L'));
    EXPECT_EQ(g_nRxState, RX_COMPLETE);
    EXPECT_EQ(g_nRxCount, 1);
    EXPECT_EQ(g_RxBuf[0], 9);

    // Until the reply is ended, neither a second "L" nor digits are taken.
    EXPECT_FALSE(DecodeReplyChar('L'));
    EXPECT_FALSE(DecodeReplyChar('7'));
    EXPECT_EQ(g_RxBuf[1], 0);

    EndReply();
    EXPECT_EQ(g_nRxState, RX_IDLE);
}

TEST_F(ReplyDecoderTest, ClearReplyBufferZeroesEveryEntry) {
    for (int i = 0; i < kRxBufSize; ++i) {
        // i + 1 rather than i, so that entry 0 is not zero beforehand either.
        g_RxBuf[i] = i + 1;
    }
    ClearReplyBuffer();
    for (int i = 0; i < kRxBufSize; ++i) {
        EXPECT_EQ(g_RxBuf[i], 0) << "entry " << i;
    }
}

// The text of a frame carrying `count` bytes 0, 1, 2, ... (mod 256), without its "L".
std::string FrameOfBytes(int count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "S";
    for (int i = 0; i < count; ++i) {
        // For i = 300 the byte is 300 % 256 = 44: the high digit is 44 / 16 = 2 and the low digit
        // 300 % 16 = 12, giving "2C". The low digit needs no % 256 because 256 is a multiple of
        // 16.
        text += kDigits[(i % 256) / 16];
        text += kDigits[i % 16];
    }
    return text;
}

TEST_F(ReplyDecoderTest, OverlongFrameKeepsItsFirstBytesAndTouchesNothingElse) {
    // The globals checked afterwards get recognisable values, so that a write past the end of the
    // buffer into one of them shows.
    const std::int32_t routes[4] = {11, 12, 13, 14};
    std::copy(std::begin(routes), std::end(routes), std::begin(g_nRoute));
    const PortEdidConfig filled = FilledConfig(77);
    std::fill(std::begin(g_PortCfg), std::end(g_PortCfg), filled);
    g_nCurPort = 2;
    g_bConnected = 1;

    std::vector<ReplyBytes> frames;
    std::int32_t countAtEnd = -1;
    // Buffer and count are copied inside the callback, while the frame is complete; when
    // FeedReplyText returns, the decoder is idle again.
    FeedReplyText(FrameOfBytes(10000) + "L", [&] {
        frames.push_back(std::to_array(g_RxBuf));
        countAtEnd = g_nRxCount;
    });

    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(countAtEnd, kRxBufSize);
    for (int i = 0; i < kRxBufSize; ++i) {
        // Fatal, so that a shifted buffer gives one failure and not up to 250.
        ASSERT_EQ(frames[0][i], i % 256) << "entry " << i;
    }
    EXPECT_EQ(g_nRxState, RX_IDLE);
    // No half-finished pair may remain, or the first digit of the next reply would be taken as a
    // low digit.
    EXPECT_EQ(g_bRxHalf, 0);
    EXPECT_TRUE(std::equal(std::begin(routes), std::end(routes), std::begin(g_nRoute)));
    for (const PortEdidConfig& config : g_PortCfg) {
        EXPECT_EQ(config, filled);
    }
    EXPECT_EQ(g_nCurPort, 2);
    EXPECT_EQ(g_bConnected, 1);

    // The decoder is fit for the next reply.
    const std::vector<ReplyBytes> next = DecodeFrames("S0102L");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0][0], 1);
    EXPECT_EQ(next[0][1], 2);
    // The overlong frame left 2 in this entry, so 0 shows that the buffer was cleared in between.
    EXPECT_EQ(next[0][2], 0);
}

struct BufferEdgeCase {
    const char* name;
    int bytes;
    const char* tail;  // before the "L"
    std::int32_t count;
    std::int32_t lastEntry;  // entry 249
};

// 249 bytes fill entries 0 to 248, so a lone "F" still lands in entry 249 as 0xF0, but the count
// stays 249 because it covers complete pairs. With 250 bytes the buffer is full: entry 249 holds
// 249, and a further digit or byte changes neither it nor the count.
const BufferEdgeCase kBufferEdgeCases[] = {
    {"LoneHighDigitInLastEntry", 249, "F", 249, 0xF0},
    {"FullBuffer", 250, "", 250, 249},
    {"LoneHighDigitPastTheEnd", 250, "F", 250, 249},
    {"OneByteTooMany", 251, "", 250, 249},
};

void PrintTo(const BufferEdgeCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyDecoderBufferEdge : public ProtocolParamTest<BufferEdgeCase> {};

TEST_P(ReplyDecoderBufferEdge, StoresNoMoreThanTheBufferHolds) {
    const BufferEdgeCase& c = GetParam();
    // -1 matches no expected value, so a frame that is never dispatched fails the checks.
    std::int32_t count = -1;
    std::int32_t lastEntry = -1;
    FeedReplyText(FrameOfBytes(c.bytes) + c.tail + "L", [&] {
        count = g_nRxCount;
        lastEntry = g_RxBuf[kRxBufSize - 1];
    });
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(lastEntry, c.lastEntry);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReplyDecoderBufferEdge, ::testing::ValuesIn(kBufferEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
