/*
 * Turns received bytes into exchanges: Feed collects frames from the parser, Execute picks the
 * action by operation and register, and the write methods check the payload before they touch the
 * stored state. Reads answer from that same state. Written alone decides how a valid write is
 * acknowledged, while StoresWrites decides whether it is kept, so the two must agree on each mode.
 * A frame that is refused as invalid changes nothing and gets a note but no reply.
 */
#include "tools/switch_sim/SwitchModel.h"

#include <utility>

#include "protocol/CommandFrame.h"

namespace switch_sim {
namespace {

// Registers 0 to 3 hold the outputs' routes, 4 reports them all, and 5 to 8 hold the inputs' EDID
// settings. The acknowledgement type 9 lies just past them, so it cannot be taken for a register's
// reply.
constexpr int kAllRoutesRegister = 4;
constexpr int kFirstEdidRegister = 5;
constexpr std::uint8_t kAckType = 9;

// The program's default EDID set, in DIP mode, with no audio descriptor.
const std::vector<std::uint8_t> kDefaultEdid = {0x00, 0x3F, 0x6F, 0x10, 0x30, 0x01, 0x00};

// The second call passes the value unmasked and relies on NibbleToHex using the low four bits:
// 0x10 has to give "1", then "0".
void AppendHexByte(std::string& out, int value) {
    out.push_back(NibbleToHex(value >> 4));
    out.push_back(NibbleToHex(value));
}

// Type 1 with the single byte 2 gives "S0102L": output 2 now shows input 3.
std::string Reply(int type, const std::vector<std::uint8_t>& bytes) {
    std::string reply = "S";
    AppendHexByte(reply, type);
    for (const std::uint8_t byte : bytes) {
        AppendHexByte(reply, byte);
    }
    reply.push_back('L');
    return reply;
}

// The digits are what the wire carries for the port: its own for a route, "output 1 (wire 00)",
// its register's for EDID settings, "input 1 (register 05)".
std::string PortText(const char* kind, int number, const char* field, int wire) {
    std::string text = std::string(kind) + " " + std::to_string(number) + " (" + field + " ";
    AppendHexByte(text, wire);
    text.push_back(')');
    return text;
}

// Register 8 gives 8 - 5 + 1, hence "input 4 (register 08)".
std::string EdidInputText(int reg) {
    return PortText("input", reg - kFirstEdidRegister + 1, "register", reg);
}

// The reply stays empty, so the sender hears nothing; only the note tells why.
Exchange Ignored(std::string why) {
    Exchange exchange;
    exchange.note = "ignored: " + std::move(why);
    return exchange;
}

Exchange Answered(std::string what, std::string reply) {
    Exchange exchange;
    exchange.reply = std::move(reply);
    exchange.note = std::move(what);
    return exchange;
}

}  // namespace

std::string RouteText(int output, int input) {
    return PortText("output", output + 1, "wire", output) + " to " +
           PortText("input", input + 1, "wire", input);
}

// The default ends in a zero descriptor length, so it has the same form WriteEdid demands of a
// write.
SwitchModel::SwitchModel(AckMode ack) : m_ack(ack) {
    m_edid.fill(kDefaultEdid);
}

// A frame may span several calls, and one call may complete several; bytes of an unfinished frame
// yield nothing yet.
std::vector<Exchange> SwitchModel::Feed(std::string_view bytes) {
    std::vector<Exchange> exchanges;
    for (const char ch : bytes) {
        std::optional<ReceivedFrame> frame = m_parser.Feed(ch);
        if (!frame) {
            continue;
        }
        Exchange exchange =
            frame->command ? Execute(*frame->command) : Ignored(std::move(frame->error));
        // Filled in here for both outcomes, as neither Execute nor Ignored sets the received text.
        exchange.command = std::move(frame->text);
        exchanges.push_back(std::move(exchange));
    }
    return exchanges;
}

// Stored whatever the acknowledgement mode, since no command is being answered. A bad output
// throws from at(), but the input is not checked: the caller must pass 0 to 3.
std::string SwitchModel::FrontPanelChange(int output, int input) {
    m_routes.at(output) = input;
    return Reply(output, {static_cast<std::uint8_t>(input)});
}

// The position of a byte names its output. The starting routes give "S0400010203L".
std::string SwitchModel::AllRoutesReport() const {
    std::vector<std::uint8_t> routes;
    for (const int input : m_routes) {
        routes.push_back(static_cast<std::uint8_t>(input));
    }
    return Reply(kAllRoutesRegister, routes);
}

Exchange SwitchModel::Execute(const ParsedCommand& command) {
    const int reg = command.reg;
    if (command.operation == 'W') {
        if (reg < kAllRoutesRegister) {
            return WriteRoute(command);
        }
        if (reg >= kFirstEdidRegister && reg < kFirstEdidRegister + kPorts) {
            return WriteEdid(command);
        }
        // Register 4 ends up here too: all routes can be read together but not written together.
        return Ignored("register " + std::to_string(reg) + " cannot be written");
    }
    if (reg < kAllRoutesRegister) {
        return Answered("route of " + PortText("output", reg + 1, "wire", reg),
                        Reply(reg, {static_cast<std::uint8_t>(m_routes[reg])}));
    }
    if (reg == kAllRoutesRegister) {
        return Answered("all routes", AllRoutesReport());
    }
    // Needs no lower bound, as registers up to 4 have returned above.
    if (reg < kFirstEdidRegister + kPorts) {
        const int input = reg - kFirstEdidRegister;
        return Answered("EDID settings of " + EdidInputText(reg), Reply(reg, m_edid[input]));
    }
    return Ignored("register " + std::to_string(reg) + " cannot be read");
}

Exchange SwitchModel::WriteRoute(const ParsedCommand& command) {
    // The size is tested first, so an empty payload is never indexed.
    if (command.payload.size() != 1 || command.payload[0] >= kPorts) {
        return Ignored("a route write carries one byte, an input 00..03");
    }
    const int output = command.reg;
    const int input = command.payload[0];
    if (StoresWrites()) {
        m_routes[output] = input;
    }
    return Written("route " + RouteText(output, input));
}

Exchange SwitchModel::WriteEdid(const ParsedCommand& command) {
    const std::vector<std::uint8_t>& payload = command.payload;
    // Has to come first: with fewer than 7 bytes the unsigned subtraction below would wrap and the
    // length byte would not exist.
    if (payload.size() < kSettingsBytes) {
        return Ignored("EDID settings need 7 bytes, got " + std::to_string(payload.size()));
    }
    const std::size_t descriptorBytes = payload.size() - kSettingsBytes;
    // The seventh byte declares how many descriptor bytes follow. A payload of 11 bytes leaves 4,
    // so that byte must be 4, which makes two descriptors.
    const std::size_t declared = payload[kSettingsBytes - 1];
    if (declared != descriptorBytes) {
        return Ignored("audio data length " + std::to_string(declared) + " but " +
                       std::to_string(descriptorBytes) + " descriptor bytes follow");
    }
    if (descriptorBytes > kMaxDescriptorBytes || descriptorBytes % 2 != 0) {
        return Ignored("audio data length " + std::to_string(declared) +
                       " is not an even number up to 16");
    }
    const int input = command.reg - kFirstEdidRegister;
    if (StoresWrites()) {
        // Replaces the whole payload, descriptors included, so a later read returns exactly what
        // was written.
        m_edid[input] = payload;
    }
    return Written("EDID settings of " + EdidInputText(command.reg) + " with " +
                   std::to_string(descriptorBytes / 2) + " audio descriptor(s)");
}

// Builds the answer only; the callers have already stored the value, or skipped that when writes
// are refused.
Exchange SwitchModel::Written(std::string what) const {
    switch (m_ack) {
        case AckMode::kAck:
            return Answered(std::move(what), Reply(kAckType, {1}));
        case AckMode::kNack:
            return Answered(std::move(what) + ": refused", Reply(kAckType, {0}));
        case AckMode::kNone:
            return Answered(std::move(what) + ": stored, no acknowledgement", {});
    }
    return {};
}

}  // namespace switch_sim
