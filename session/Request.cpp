/*
 * Builds the requests that the session queues, either from the caller's values or from a frame
 * that another program wrote. The factories pair a kind and its operands with the frame text that
 * the protocol builders give. FromCommand goes the other way and reads a parsed frame back into
 * the same kinds, so that its reply is matched and the known state updated as for a built request.
 */
#include "session/Request.h"

#include <cstdint>

#include "edid/EdidPayload.h"
#include "protocol/CommandFrame.h"
#include "protocol/EdidCommands.h"
#include "session/SwitchState.h"

namespace session {
namespace {

constexpr int kAllRoutesRegister = 4;
constexpr int kFirstEdidRegister = 5;
// Settings bytes 1..7, then at most eight two-byte descriptors (settings byte 7 counts them).
constexpr std::size_t kSettingsBytes = 7;
constexpr std::size_t kMaxDescriptorBytes = 16;

// The settings a write carries, read as the reply that reports them would be read.
bool DecodeSettingsWrite(const ParsedCommand& command, PortEdidConfig& config) {
    const std::vector<std::uint8_t>& payload = command.payload;
    if (payload.size() < kSettingsBytes)
        return false;
    const std::size_t descriptorBytes = payload.size() - kSettingsBytes;
    // The count must equal the bytes that follow it: nine payload bytes leave 9 - 7 = 2, so
    // settings byte 7 must be 2. The upper bound also keeps the copy below inside its array.
    if (payload[kSettingsBytes - 1] != descriptorBytes || descriptorBytes % 2 != 0 ||
        descriptorBytes > kMaxDescriptorBytes)
        return false;
    // The register takes slot 0, where a reply has its type, so the payload starts at slot 1.
    std::int32_t reply[1 + kSettingsBytes + kMaxDescriptorBytes] = {command.reg};
    for (std::size_t i = 0; i < payload.size(); ++i)
        reply[1 + i] = payload[i];
    config = PortEdidConfig{};
    DecodeEdidReply(reply, config);
    return true;
}

}  // namespace

Request Request::Route(int output, int input) {
    return {RequestKind::kRoute, output, input, {}, RouteCommand(output, input).c_str()};
}

Request Request::ReadRoutes() {
    return {RequestKind::kReadRoutes, 0, 0, {}, QueryAllRoutesCommand().c_str()};
}

Request Request::ReadEdid(int input) {
    return {RequestKind::kReadEdid, 0, input, {}, QueryEdidCommand(input).c_str()};
}

Request Request::ApplyEdid(int input, const PortEdidConfig& config) {
    return {RequestKind::kApplyEdid, 0, input, config, ApplyEdidCommand(config, input).c_str()};
}

std::optional<Request> Request::FromCommand(const ReceivedFrame& frame) {
    if (!frame.command)
        return std::nullopt;
    const ParsedCommand& command = *frame.command;
    const int reg = command.reg;
    Request request;
    request.frame = frame.text;
    // Registers 0..3 are single routes, 4 is all routes and 5..8 are the EDID settings of inputs
    // 0..3; a read of 9 or above is refused.
    if (command.operation == 'R') {
        if (reg < kAllRoutesRegister) {
            request.kind = RequestKind::kReadRoute;
            request.output = reg;
        } else if (reg == kAllRoutesRegister) {
            request.kind = RequestKind::kReadRoutes;
        } else if (reg < kFirstEdidRegister + kInputs) {
            request.kind = RequestKind::kReadEdid;
            request.input = reg - kFirstEdidRegister;
        } else {
            return std::nullopt;
        }
        return request;
    }
    if (reg < kAllRoutesRegister) {
        // Inputs count from 0 here: 3 is the last one taken.
        if (command.payload.size() != 1 || command.payload[0] >= kInputs)
            return std::nullopt;
        request.kind = RequestKind::kRoute;
        request.output = reg;
        request.input = command.payload[0];
        return request;
    }
    if (reg >= kFirstEdidRegister && reg < kFirstEdidRegister + kInputs &&
        DecodeSettingsWrite(command, request.edid)) {
        request.kind = RequestKind::kApplyEdid;
        request.input = reg - kFirstEdidRegister;
        return request;
    }
    // A write to register 4 ends here too, as do settings that did not decode.
    return std::nullopt;
}

}  // namespace session
