/*
 * Reduces a message to the code and id that table entries are matched on; a command's wParam of
 * 0x00010005, for example, gives code 1 and id 5.
 */
#include "framework/MessageMap.h"

namespace fw::detail {

Key KeyOf(Message message, WParam wParam, LParam lParam) {
    switch (message) {
        case kMsgCommand:
            return {CommandCode(wParam), CommandId(wParam)};
        case kMsgNotify:
            return {static_cast<unsigned>(lParam), static_cast<int>(wParam)};
        default:
            return {0, 0};
    }
}

}  // namespace fw::detail
