// Shared by the protocol tests: resets the process-wide state and feeds reply text the way the
// dialog does (decode, act, clear the buffer, leave the completed state).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "edid/EdidTestRecords.h"
#include "edid/PortEdidConfig.h"
#include "protocol/ReplyActions.h"
#include "protocol/ReplyDecoder.h"

inline void ResetProtocolState() {
    ClearReplyBuffer();
    g_nRxCount = 0;
    g_bRxHalf = 0;
    g_nRxState = RX_IDLE;
    std::fill(std::begin(g_nRoute), std::end(g_nRoute), 0);
    g_bConnected = 0;
    std::fill(std::begin(g_PortCfg), std::end(g_PortCfg), PortEdidConfig{});
    g_nCurPort = 0;
}

template <class Base>
class WithFreshProtocolState : public Base {
protected:
    void SetUp() override { ResetProtocolState(); }
};
using ProtocolTest = WithFreshProtocolState<::testing::Test>;
template <class Param>
using ProtocolParamTest = WithFreshProtocolState<::testing::TestWithParam<Param>>;

using ReplyBytes = std::array<std::int32_t, kRxBufSize>;

// Feeds `text` one character at a time; for every completed frame calls `onReply` while the
// frame is in g_RxBuf, then clears the buffer and ends the reply.
template <class OnReply>
void FeedReplyText(std::string_view text, OnReply onReply) {
    for (char ch : text) {
        if (DecodeReplyChar(static_cast<unsigned char>(ch))) {
            onReply();
            ClearReplyBuffer();
            EndReply();
        }
    }
}

// The buffer contents of every frame that `text` completes.
inline std::vector<ReplyBytes> DecodeFrames(std::string_view text) {
    std::vector<ReplyBytes> frames;
    FeedReplyText(text, [&] { frames.push_back(std::to_array(g_RxBuf)); });
    return frames;
}

// The effect of every reply that `text` completes, acted on as the dialog does.
inline std::vector<ReplyEffect> DispatchReplies(std::string_view text) {
    std::vector<ReplyEffect> effects;
    FeedReplyText(text, [&] { effects.push_back(ApplyReply()); });
    return effects;
}

inline bool operator==(const ReplyEffect& a, const ReplyEffect& b) {
    return a.kind == b.kind && a.index == b.index;
}

inline void PrintTo(const ReplyEffect& effect, std::ostream* os) {
    static constexpr const char* kNames[] = {"RouteOne", "RouteAll", "EdidSettings",
                                             "AckDone",  "Refused",  "None"};
    *os << kNames[static_cast<int>(effect.kind)] << "(" << effect.index << ")";
}
