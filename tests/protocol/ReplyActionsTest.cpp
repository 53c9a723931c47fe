/*
 * Feeds reply texts through DispatchReplies and checks two results: the effect returned for the
 * reply and what it did to the shared globals g_nRoute and g_PortCfg. The table suite sets both
 * globals to known values before each case, so a wrong write shows as well as a missing one. Two
 * further tests cover the types above 9 and a negative type, the latter by writing g_RxBuf
 * directly and calling ApplyReply without the decoder. The last test checks the label text of a
 * route.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/ProtocolTestSupport.h"
#include "protocol/ReplyActions.h"

namespace {

// Routes before each reply, so that every change shows.
constexpr std::array<std::int32_t, 4> kRoutesBefore = {3, 3, 3, 3};

struct DispatchCase {
    const char* name;
    const char* text;
    ReplyEffect effect;
    std::array<std::int32_t, 4> routesAfter;
    int decodedPort;  // the record a type 5..8 reply replaces, -1 for none
};

// The first byte is the type and the rest its payload. "S0201L" is type 2 with value 1, so
// g_nRoute[2] becomes 1. "S0402L" is type 4 with one route byte; the missing three read as 0,
// which gives {2, 0, 0, 0}.
const DispatchCase kDispatchCases[] = {
    {"Route0", "S0002L", {ReplyKind::RouteOne, 0}, {2, 3, 3, 3}, -1},
    {"Route1", "S0102L", {ReplyKind::RouteOne, 1}, {3, 2, 3, 3}, -1},
    {"Route2", "S0201L", {ReplyKind::RouteOne, 2}, {3, 3, 1, 3}, -1},
    {"Route3", "S0300L", {ReplyKind::RouteOne, 3}, {3, 3, 3, 0}, -1},
    {"RouteOutOfRangeStoredAsReceived", "S0107L", {ReplyKind::RouteOne, 1}, {3, 7, 3, 3}, -1},
    {"EmptyFrameIsRoute0ToInput0", "SL", {ReplyKind::RouteOne, 0}, {0, 3, 3, 3}, -1},
    {"AllRoutes", "S0400010203L", {ReplyKind::RouteAll, 0}, {0, 1, 2, 3}, -1},
    {"AllRoutesShortReplyReadsZeros", "S0402L", {ReplyKind::RouteAll, 0}, {2, 0, 0, 0}, -1},
    {"EdidInput1", "S05L", {ReplyKind::EdidSettings, 0}, kRoutesBefore, 0},
    {"EdidInput2", "S06L", {ReplyKind::EdidSettings, 1}, kRoutesBefore, 1},
    {"EdidInput3", "S07L", {ReplyKind::EdidSettings, 2}, kRoutesBefore, 2},
    {"EdidInput4", "S08L", {ReplyKind::EdidSettings, 3}, kRoutesBefore, 3},
    {"AckDone", "S0901L", {ReplyKind::AckDone, 0}, kRoutesBefore, -1},
    {"AckNotDone", "S0900L", {ReplyKind::Refused, 0}, kRoutesBefore, -1},
    {"AckOtherValue", "S0902L", {ReplyKind::Refused, 0}, kRoutesBefore, -1},
    {"AckWithoutValue", "S09L", {ReplyKind::Refused, 0}, kRoutesBefore, -1},
    {"Type10", "S0AL", {ReplyKind::None, 0}, kRoutesBefore, -1},
    {"Type10WithAckByte", "S0A01L", {ReplyKind::None, 0}, kRoutesBefore, -1},
    {"Type255", "SFFL", {ReplyKind::None, 0}, kRoutesBefore, -1},
    {"Type255WithRouteBytes", "SFF01020300L", {ReplyKind::None, 0}, kRoutesBefore, -1},
};

// GoogleTest finds this overload by the argument's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const DispatchCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyDispatch : public ProtocolParamTest<DispatchCase> {
protected:
    void SetUp() override {
        // The base fixture goes first, so that nothing it sets up can overwrite the values written
        // below.
        ProtocolParamTest<DispatchCase>::SetUp();
        std::copy(kRoutesBefore.begin(), kRoutesBefore.end(), std::begin(g_nRoute));
        // The records start filled because a payload-free type 5..8 reply must leave an all-off
        // record; starting from all-off, the replacement could not be seen.
        std::fill(std::begin(g_PortCfg), std::end(g_PortCfg), FilledConfig(1));
    }
};

TEST_P(ReplyDispatch, ActsOnTheStateByType) {
    const DispatchCase& c = GetParam();
    const std::vector<ReplyEffect> effects = DispatchReplies(c.text);

    // Fatal, because effects[0] on an empty vector would be undefined.
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0], c.effect);
    // Built-in arrays cannot be compared by value, so the global is copied into a std::array.
    EXPECT_EQ(std::to_array(g_nRoute), c.routesAfter);
    // With decodedPort at -1 no index matches, and each of the four records must still be filled.
    for (int port = 0; port < 4; ++port) {
        // A type 5..8 frame without payload turns every field of its record off.
        const PortEdidConfig expected = port == c.decodedPort ? PortEdidConfig{} : FilledConfig(1);
        EXPECT_EQ(g_PortCfg[port], expected) << "record " << port;
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyDispatch, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

using ReplyActionsTest = ProtocolTest;

TEST_F(ReplyActionsTest, TypesAbove9ChangeNothing) {
    for (int type = 10; type <= 255; ++type) {
        char text[32];
        // Two digits for each type, from "0A" to "FF". The payload would alter the routes if a
        // type were taken for 0..4.
        std::snprintf(text, sizeof text, "S%02X0102030401L", type);
        // Set again in each round, so that a change made by one type is not blamed on the next.
        std::copy(kRoutesBefore.begin(), kRoutesBefore.end(), std::begin(g_nRoute));
        const std::vector<ReplyEffect> effects = DispatchReplies(text);
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_EQ(effects[0], (ReplyEffect{ReplyKind::None, 0})) << text;
        EXPECT_EQ(std::to_array(g_nRoute), kRoutesBefore) << text;
        for (const PortEdidConfig& config : g_PortCfg) {
            EXPECT_EQ(config, PortEdidConfig{}) << text;
        }
    }
}

TEST_F(ReplyActionsTest, TypeIsComparedUnsigned) {
    // Not a byte the decoder makes, but a negative type must not pass as a route reply.
    g_RxBuf[0] = -1;
    // A value other than 0, so that storing it would break the all-zero check below.
    g_RxBuf[1] = 2;
    EXPECT_EQ(ApplyReply(), (ReplyEffect{ReplyKind::None, 0}));
    EXPECT_EQ(std::to_array(g_nRoute), (std::array<std::int32_t, 4>{}));
}

TEST(RouteLabelTextTest, ShowsTheInputFrom1) {
    // Routes 0 to 3 show as route + 1; the values tested outside that range, -1 included, show as
    // "4".
    const struct {
        std::int32_t route;
        const char* text;
    } cases[] = {{0, "1"}, {1, "2"}, {2, "3"}, {3, "4"}, {7, "4"}, {255, "4"}, {-1, "4"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(RouteLabelText(c.route), c.text) << "route " << c.route;
    }
}

}  // namespace
