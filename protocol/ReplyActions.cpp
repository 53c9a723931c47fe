/*
 * Carries a classified reply into process-wide state: routes are copied out of the receive buffer,
 * EDID settings go through DecodePortEdid, and the effect is returned for the caller to act on.
 * ApplyReply has to run before the buffer is cleared.
 */
#include "protocol/ReplyActions.h"

#include "protocol/EdidCommands.h"
#include "protocol/ReplyDecoder.h"

std::int32_t g_nRoute[4];
std::int32_t g_bConnected;

ReplyEffect ApplyReply() {
    const ReplyEffect effect = ReadReply(g_RxBuf);
    switch (effect.kind) {
        case ReplyKind::RouteOne:
            g_nRoute[effect.index] = g_RxBuf[1];
            break;
        case ReplyKind::RouteAll:
            for (int output = 0; output < 4; ++output)
                g_nRoute[output] = g_RxBuf[1 + output];
            break;
        case ReplyKind::EdidSettings:
            DecodePortEdid();
            break;
        // These change no state here; only the returned effect tells the caller which one arrived.
        case ReplyKind::AckDone:
        case ReplyKind::Refused:
        case ReplyKind::None:
            break;
    }
    return effect;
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
