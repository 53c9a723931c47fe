// The serial line the switch speaks on, and the port's send buffer: every connection, the
// window's and the command line's, uses these.
#pragma once

inline constexpr unsigned kSwitchBaudRate = 115200;
inline constexpr char kSwitchParity = 'N';
inline constexpr unsigned kSwitchDataBits = 8;
inline constexpr unsigned kSwitchStopBits = 1;
inline constexpr unsigned kSwitchSendBufferSize = 512;
