#include "protocol/ReplyActions.h"

#include "protocol/EdidCommands.h"
#include "protocol/ReplyDecoder.h"

std::int32_t g_nRoute[4];
std::int32_t g_bConnected;

ReplyEffect ApplyReply() {
    // Entries the frame did not carry read as 0, so a short reply acts with zeros.
    const auto type = static_cast<std::uint32_t>(g_RxBuf[0]);
    if (type <= 3) {
        g_nRoute[type] = g_RxBuf[1];
        return {ReplyKind::RouteOne, static_cast<int>(type)};
    }
    if (type == 4) {
        for (int output = 0; output < 4; ++output) {
            g_nRoute[output] = g_RxBuf[1 + output];
        }
        return {ReplyKind::RouteAll, 0};
    }
    if (type <= 8) {
        DecodePortEdid();
        return {ReplyKind::EdidSettings, static_cast<int>(type) - 5};
    }
    if (type == 9 && g_RxBuf[1] == 1) {
        return {ReplyKind::AckDone, 0};
    }
    return {};
}

const char* RouteLabelText(std::int32_t route) {
    switch (route) {
        case 0:
            return "1";
        case 1:
            return "2";
        case 2:
            return "3";
        default:
            return "4";
    }
}
