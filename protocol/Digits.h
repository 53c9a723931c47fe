// The digits of the switch's texts and of what its users type: hex digits, and the outputs and
// inputs, which people number 1 to 4 wherever they name one.
#pragma once

#include <string_view>

// Commands to the switch carry upper-case digits only; replies and URLs may carry either case.
enum class HexCase { kEither, kUpperOnly };

// The value of a hex digit, or -1 for any other character.
constexpr int HexDigitValue(char ch, HexCase accepted = HexCase::kEither) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (accepted == HexCase::kEither && ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// An output or input as text: "1" to "4" is 1 to 4; any other text is 0.
constexpr int PortNumberOf(std::string_view text) {
    return text.size() == 1 && text[0] >= '1' && text[0] <= '4' ? text[0] - '0' : 0;
}
