// The --flood stream through the program's own reply decoder and dispatcher: only the reports
// act, and when the flood is over the routing state is the model's.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

#include "protocol/ReplyActions.h"
#include "protocol/ReplyDecoder.h"
#include "tools/switch_sim/Flood.h"

namespace {

using switch_sim::Flood;
using switch_sim::SwitchModel;

TEST(Flood, OnlyItsReportsActAndTheLastOneLeavesTheModelsRoutes) {
    // The decoder and the routes are process-wide, so a test run earlier in the same process could
    // leave half a frame or old routes behind; all of it is set back first.
    ClearReplyBuffer();
    g_nRxCount = 0;
    g_bRxHalf = 0;
    g_nRxState = RX_IDLE;
    std::fill(std::begin(g_nRoute), std::end(g_nRoute), 0);

    constexpr std::size_t kBytes = 1 << 20;
    SwitchModel model;
    std::mt19937 random(2024);
    Flood flood(kBytes);
    std::size_t made = 0;
    int pieces = 0;
    int dispatched = 0;
    int overlong = 0;
    std::string last;
    for (std::string piece = flood.Next(model, random); !piece.empty();
         piece = flood.Next(model, random)) {
        ++pieces;
        made += piece.size();
        ASSERT_EQ(std::count(piece.begin(), piece.end(), 'L'), 1) << "one report per piece";
        ASSERT_EQ(piece.back(), 'L');
        for (const char ch : piece) {
            // Looked at before the character is decoded, so it counts characters that arrive when
            // the buffer is already full.
            if (g_nRxCount == kRxBufSize) {
                ++overlong;
            }
            if (DecodeReplyChar(static_cast<unsigned char>(ch))) {
                // ApplyReply takes no argument and works on the reply the decoder left in global
                // state, so it must run before ClearReplyBuffer.
                const ReplyEffect effect = ApplyReply();
                ASSERT_TRUE(effect.kind == ReplyKind::RouteOne ||
                            effect.kind == ReplyKind::RouteAll)
                    << "piece " << pieces;
                ClearReplyBuffer();
                EndReply();
                ++dispatched;
            }
        }
        last = piece;
    }
    EXPECT_TRUE(flood.Done());
    // Pieces are whole reports, so the last one may carry the total past the 1,048,576 bytes asked
    // for.
    EXPECT_GE(made, kBytes);
    EXPECT_EQ(flood.BytesMade(), made);
    EXPECT_EQ(flood.Reports(), pieces);
    EXPECT_EQ(dispatched, pieces);
    EXPECT_GT(overlong, 0) << "no frame ran past the reply buffer";
    // Ending on a report of all routes sets every output at once, whatever the earlier reports
    // left behind.
    EXPECT_EQ(last, model.AllRoutesReport());
    for (int output = 0; output < SwitchModel::kPorts; ++output) {
        EXPECT_EQ(g_nRoute[output], model.Route(output)) << "output " << output;
    }
    EXPECT_TRUE(flood.Next(model, random).empty());
}

}  // namespace
