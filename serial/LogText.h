// Bytes from outside (a device's noise, a payload, a server's answer, a line of a file) as one
// line of a log or a message may show them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace serial {

// In double quotes: printable ASCII as it is, " and \ escaped with a backslash, every other
// byte (control characters, line ends, anything not ASCII) as \xNN; cut after `limit` bytes of
// `bytes` with "..." before the closing quote.
std::string LogText(std::string_view bytes, std::size_t limit);

}  // namespace serial
