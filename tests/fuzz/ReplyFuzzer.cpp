// Arbitrary bytes from the line through the reply decoder, the dispatcher and the EDID reader,
// driven as the dialog drives them: decode a character; on a complete frame apply the reply,
// clear the buffer, end the reply. What the rest of the program relies on is checked after
// every character and every reply.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "FuzzCheck.h"
#include "protocol/ReplyActions.h"
#include "protocol/ReplyDecoder.h"

namespace {

bool BufferHoldsBytes() {
    return std::all_of(std::begin(g_RxBuf), std::end(g_RxBuf),
                       [](std::int32_t entry) { return entry >= 0 && entry <= 255; });
}

bool BufferIsClear() {
    return std::all_of(std::begin(g_RxBuf), std::end(g_RxBuf),
                       [](std::int32_t entry) { return entry == 0; });
}

struct Snapshot {
    std::array<std::int32_t, 4> routes;
    std::array<PortEdidConfig, 4> records;

    static Snapshot Take() {
        Snapshot snapshot;
        std::copy(std::begin(g_nRoute), std::end(g_nRoute), snapshot.routes.begin());
        std::copy(std::begin(g_PortCfg), std::end(g_PortCfg), snapshot.records.begin());
        return snapshot;
    }
};

// Only what the reply's type names may change, and it changes to what the reply carries.
void CheckReply(const std::array<std::int32_t, kRxBufSize>& reply, const Snapshot& before,
                const ReplyEffect& effect) {
    const Snapshot after = Snapshot::Take();
    const std::int32_t type = reply[0];
    int changedRoutes = 0;  // outputs whose route this reply may set
    int changedRecord = -1;
    if (type <= 3) {
        FUZZ_CHECK(effect.kind == ReplyKind::RouteOne && effect.index == type);
        FUZZ_CHECK(after.routes[type] == reply[1]);
        changedRoutes = 1 << type;
    } else if (type == 4) {
        FUZZ_CHECK(effect.kind == ReplyKind::RouteAll);
        for (int output = 0; output < 4; ++output)
            FUZZ_CHECK(after.routes[output] == reply[1 + output]);
        changedRoutes = 0xF;
    } else if (type <= 8) {
        FUZZ_CHECK(effect.kind == ReplyKind::EdidSettings && effect.index == type - 5);
        changedRecord = type - 5;
        FUZZ_CHECK(IsWellFormed(after.records[changedRecord]));
    } else if (type == 9) {
        FUZZ_CHECK(effect.kind == (reply[1] == 1 ? ReplyKind::AckDone : ReplyKind::Refused));
    } else {
        FUZZ_CHECK(effect.kind == ReplyKind::None);
    }
    for (int output = 0; output < 4; ++output) {
        if (!(changedRoutes & (1 << output)))
            FUZZ_CHECK(after.routes[output] == before.routes[output]);
    }
    for (int input = 0; input < 4; ++input) {
        if (input != changedRecord)
            FUZZ_CHECK(after.records[input] == before.records[input]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every input starts from the state the program starts with; the input and the EDID page's
    // port are given values of their own that nothing on this path may change.
    ClearReplyBuffer();
    g_nRxCount = 0;
    g_bRxHalf = 0;
    g_nRxState = RX_IDLE;
    std::fill(std::begin(g_nRoute), std::end(g_nRoute), 0);
    std::fill(std::begin(g_PortCfg), std::end(g_PortCfg), PortEdidConfig{});
    const std::int32_t curPort = static_cast<std::int32_t>(size % 4);
    const std::int32_t connected = static_cast<std::int32_t>(size % 2);
    g_nCurPort = curPort;
    g_bConnected = connected;

    for (std::size_t i = 0; i < size; ++i) {
        if (DecodeReplyChar(data[i])) {
            FUZZ_CHECK(BufferHoldsBytes());
            std::array<std::int32_t, kRxBufSize> reply;
            std::copy(std::begin(g_RxBuf), std::end(g_RxBuf), reply.begin());
            const Snapshot before = Snapshot::Take();
            const ReplyEffect effect = ApplyReply();
            CheckReply(reply, before, effect);
            ClearReplyBuffer();
            EndReply();
            FUZZ_CHECK(BufferIsClear());
        }
        FUZZ_CHECK(g_nRxState == RX_IDLE || g_nRxState == RX_IN_FRAME);
        FUZZ_CHECK(g_nRxCount >= 0 && g_nRxCount <= kRxBufSize);
        FUZZ_CHECK(g_bRxHalf == 0 || (g_bRxHalf == 1 && g_nRxCount < kRxBufSize));
    }

    FUZZ_CHECK(BufferHoldsBytes());
    for (const std::int32_t route : g_nRoute)
        FUZZ_CHECK(route >= 0 && route <= 255);
    for (const PortEdidConfig& record : g_PortCfg)
        FUZZ_CHECK(IsWellFormed(record));
    FUZZ_CHECK(g_nCurPort == curPort);
    FUZZ_CHECK(g_bConnected == connected);
    return 0;
}
