/*
 * Sorts a reply by its type against rising upper bounds, each test relying on the returns before
 * it; type 6 gives EdidSettings, index 1.
 */
#include "protocol/Reply.h"

ReplyEffect ReadReply(const std::int32_t* bytes) {
    const auto type = static_cast<std::uint32_t>(bytes[0]);
    if (type <= 3)
        return {ReplyKind::RouteOne, static_cast<int>(type)};
    if (type == 4)
        return {ReplyKind::RouteAll, 0};
    if (type <= 8)
        return {ReplyKind::EdidSettings, static_cast<int>(type) - 5};
    if (type == 9)
        return {bytes[1] == 1 ? ReplyKind::AckDone : ReplyKind::Refused, 0};
    return {};
}
