// The switch's side of the wire protocol, free of I/O: takes the bytes the program sends and
// returns the replies the switch gives, keeping the four routes and the four inputs' EDID
// settings in between.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/CommandParser.h"

namespace switch_sim {

enum class AckMode {
    kAck,   // "S0901L": done
    kNack,  // "S0900L": refused, nothing stored
    kNone,  // stored, but the acknowledgement never comes
};

// One frame received and what the switch made of it.
struct Exchange {
    std::string command;  // the frame as received
    std::string reply;    // empty: nothing to send
    std::string note;     // what was done, or "ignored: " and why
};

// A route as the log gives it: outputs and inputs numbered 1 to 4, as the window and korvexctl
// number them, each with the two digits that stand for it on the wire, so that a route in the
// log reads as the one the user asked for: "output 1 (wire 00) to input 3 (wire 02)".
std::string RouteText(int output, int input);

class SwitchModel {
public:
    static constexpr int kPorts = 4;
    static constexpr std::size_t kSettingsBytes = 7;
    static constexpr std::size_t kMaxDescriptorBytes = 16;

    explicit SwitchModel(AckMode ack = AckMode::kAck);

    std::vector<Exchange> Feed(std::string_view bytes);

    // A route changed on the front panel: stored, and reported unasked as "S0o0iL".
    std::string FrontPanelChange(int output, int input);
    // The report of all four routes, "S04" and a byte per output, as the answer to "SR 04 L".
    std::string AllRoutesReport() const;

    int Route(int output) const { return m_routes.at(output); }
    // Settings bytes 1..7, then two bytes per audio descriptor.
    const std::vector<std::uint8_t>& EdidPayload(int input) const { return m_edid.at(input); }

private:
    Exchange Execute(const ParsedCommand& command);
    Exchange WriteRoute(const ParsedCommand& command);
    Exchange WriteEdid(const ParsedCommand& command);
    // The answer to a valid write; the caller stores it only while writes are not refused.
    Exchange Written(std::string what) const;
    bool StoresWrites() const { return m_ack != AckMode::kNack; }

    AckMode m_ack;
    CommandParser m_parser;
    std::array<int, kPorts> m_routes{0, 1, 2, 3};
    std::array<std::vector<std::uint8_t>, kPorts> m_edid;
};

}  // namespace switch_sim
