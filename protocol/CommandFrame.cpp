#include "protocol/CommandFrame.h"

#include <cstring>

char NibbleToHex(std::int32_t value) {
    // Only the low four bits count, so a frame never carries anything but a hex digit.
    const std::int32_t nibble = value & 0xF;
    return static_cast<char>(nibble < 10 ? '0' + nibble : 'A' - 10 + nibble);
}

CommandFrame<10> RouteCommand(std::int32_t output, std::int32_t input) {
    CommandFrame<10> frame;
    std::memcpy(frame.text, "SW 0o 0iL", 9);
    frame.text[4] = static_cast<char>('0' + output);
    frame.text[7] = static_cast<char>('0' + input);
    return frame;
}

CommandFrame<8> QueryAllRoutesCommand() {
    CommandFrame<8> frame;
    std::memcpy(frame.text, "SR 04 L", sizeof frame.text);
    return frame;
}
