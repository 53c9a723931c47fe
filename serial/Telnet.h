// The Telnet byte stream (RFC 854) under RFC 2217: data with IAC doubled, option negotiation
// and subnegotiations in between. No I/O here: the decoder turns received bytes into data and
// commands, the encoders make what is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace serial::telnet {

// RFC 854 command codes.
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

// Options: BINARY (RFC 856), SUPPRESS-GO-AHEAD (RFC 858), COM-PORT-OPTION (RFC 2217).
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

// A negotiation (verb WILL, WONT, DO or DONT) or a complete subnegotiation (verb SB, with its
// payload un-doubled). Other commands (NOP, GA, AYT...) carry nothing the port needs.
struct Command {
    std::uint8_t verb = 0;
    std::uint8_t option = 0;
    std::vector<std::uint8_t> payload;

    bool operator==(const Command&) const = default;
};

class Decoder {
public:
    // Decodes count bytes; the data bytes go to data (which may be bytes itself: it never gets
    // ahead of the input), the commands are appended to commands. Returns the number of data
    // bytes. A command split between two calls is completed by the second.
    std::size_t Feed(const std::uint8_t* bytes, std::size_t count, std::uint8_t* data,
                     std::vector<Command>& commands);

private:
    enum class State { kData, kIac, kOption, kSbOption, kSbData, kSbIac };

    State m_state = State::kData;
    Command m_command;
};

// Data with every IAC doubled (RFC 854, "Data Byte 255").
std::string EscapeData(std::string_view data);
// IAC verb option.
std::string Negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB option payload IAC SE, the payload's IAC doubled.
std::string Subnegotiation(std::uint8_t option, const std::vector<std::uint8_t>& payload);

}  // namespace serial::telnet
