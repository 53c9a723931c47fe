// The settings of a serial line, and the one the switch speaks: 115200 baud, 8 data bits, no
// parity, 1 stop bit, no flow control.
#pragma once

namespace serial {

struct LineSettings {
    unsigned baud = 115200;
    char parity = 'N';  // N, E, O, M or S, either case
    unsigned dataBits = 8;
    unsigned stopBits = 1;
};

inline constexpr LineSettings kSwitchLine{115200, 'N', 8, 1};

}  // namespace serial
