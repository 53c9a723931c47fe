/*
 * Separates a received Telnet stream into data and commands, and builds the byte sequences to
 * send. The decoder is a state machine that takes one byte at a time; its state and the half-built
 * command are members, so each stream needs its own Decoder and its bytes must be fed in order.
 * The encoders are plain functions without state.
 */
#include "serial/Telnet.h"

namespace serial::telnet {

// For example 41 FF FF FF FB 2C stores 41 FF and returns 2: the first pair of FF is one data byte,
// and the rest appends the command WILL 44.
std::size_t Decoder::Feed(const std::uint8_t* bytes, std::size_t count, std::uint8_t* data,
                          std::vector<Command>& commands) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (m_state) {
            case State::kData:
                if (byte == kIac)
                    m_state = State::kIac;
                else
                    data[out++] = byte;
                break;
            case State::kIac:
                if (byte == kIac) {
                    data[out++] = byte;
                    m_state = State::kData;
                } else if (byte >= kWill && byte <= kDont) {
                    // WILL, WONT, DO and DONT have the consecutive codes 251 to 254, hence the
                    // range test. Assigning a fresh Command also clears what the previous one left
                    // behind after being moved out or dropped.
                    m_command = Command{byte, 0, {}};
                    m_state = State::kOption;
                } else if (byte == kSb) {
                    m_command = Command{kSb, 0, {}};
                    m_state = State::kSbOption;
                } else {
                    // Any other command is complete with this byte, so both of its bytes are
                    // swallowed.
                    m_state = State::kData;
                }
                break;
            case State::kOption:
                m_command.option = byte;
                commands.push_back(std::move(m_command));
                m_state = State::kData;
                break;
            case State::kSbOption:
                m_command.option = byte;
                m_state = State::kSbData;
                break;
            case State::kSbData:
                // An IAC in the payload is not stored yet: the next byte decides whether it was a
                // doubled 255 or the start of the closing IAC SE.
                if (byte == kIac)
                    m_state = State::kSbIac;
                else
                    m_command.payload.push_back(byte);
                break;
            case State::kSbIac:
                if (byte == kIac) {
                    m_command.payload.push_back(byte);
                    m_state = State::kSbData;
                } else if (byte == kSe) {
                    commands.push_back(std::move(m_command));
                    m_state = State::kData;
                } else {
                    // RFC 854 allows no other command inside a subnegotiation: drop the broken
                    // one rather than deliver its bytes as data.
                    m_state = State::kData;
                }
                break;
        }
    }
    return out;
}

std::string EscapeData(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (const char ch : data) {
        out.push_back(ch);
        // The cast matters where char is signed: there the byte 255 reads as -1 and would not
        // equal kIac.
        if (static_cast<std::uint8_t>(ch) == kIac)
            out.push_back(ch);
    }
    return out;
}

std::string Negotiation(std::uint8_t verb, std::uint8_t option) {
    return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// The payload is escaped before the closing IAC SE is added, or that IAC would be doubled too.
// Option 44 with payload 01 FF becomes FF FA 2C 01 FF FF FF F0.
std::string Subnegotiation(std::uint8_t option, const std::vector<std::uint8_t>& payload) {
    std::string out = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
    out +=
        EscapeData(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSe);
    return out;
}

}  // namespace serial::telnet
