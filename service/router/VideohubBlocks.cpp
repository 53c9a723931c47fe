/*
 * Turns plain router state into protocol text: a header line, a line for each item, and an empty
 * line that ends the block. The functions for labels, locks and routes take a port mask, so the
 * same code writes a whole block or just the changed items. WholeBlock passes the full mask, and
 * the dumps join whole blocks in a fixed order. No state is kept between calls, so a result
 * depends on the arguments alone.
 */
#include "service/router/VideohubBlocks.h"

#include <cstdint>

#include "protocol/CommandFrame.h"

namespace service::videohub {

namespace {

constexpr std::string_view kVersion = "2.8";
constexpr std::string_view kModelName = "KORVEX 4x4 HDMI Matrix";

// The shift binds tighter than the &: a mask of 5 (binary 101) holds ports 0 and 2.
bool Has(unsigned ports, int port) {
    return (ports >> port & 1U) != 0;
}

// An item is one line: a control character in a name would end it, or worse, the block.
void AppendText(std::string& text, std::string_view value) {
    for (const char c : value) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for
        // control characters; the cast keeps them as they are.
        const auto byte = static_cast<unsigned char>(c);
        text += byte < 0x20 || byte == 0x7F ? ' ' : c;
    }
}

// The port is written as one digit, so it must be 0 to 9. Port 2 with "Camera" gives "2 Camera";
// an empty value leaves the digit and the space.
void AppendItem(std::string& text, int port, std::string_view value) {
    text += static_cast<char>('0' + port);
    text += ' ';
    AppendText(text, value);
    text += '\n';
}

char LockLetter(LockView lock) {
    switch (lock) {
        case LockView::kOwn:
            return 'O';
        case LockView::kOther:
            return 'L';
        case LockView::kUnlocked:
            break;
    }
    return 'U';
}

std::string Header(BlockId block) {
    std::string text(HeaderOf(block));
    text += '\n';
    return text;
}

}  // namespace

std::string_view HeaderOf(BlockId block) {
    switch (block) {
        case BlockId::kProtocolPreamble:
            return "PROTOCOL PREAMBLE:";
        case BlockId::kDevice:
            return "VIDEOHUB DEVICE:";
        case BlockId::kInputLabels:
            return "INPUT LABELS:";
        case BlockId::kOutputLabels:
            return "OUTPUT LABELS:";
        case BlockId::kOutputLocks:
            return "VIDEO OUTPUT LOCKS:";
        case BlockId::kOutputRouting:
            return "VIDEO OUTPUT ROUTING:";
        case BlockId::kConfiguration:
            break;
    }
    return "CONFIGURATION:";
}

std::array<LockView, kPorts> LocksSeenBy(
    const std::array<std::optional<std::string>, kPorts>& owners, std::string_view viewer) {
    // The braces set each entry to zero, which is kUnlocked, so outputs without an owner need no
    // branch. With owners "a", none, "b", none, viewer "a" sees own, unlocked, other, unlocked.
    std::array<LockView, kPorts> locks{};
    for (int output = 0; output < kPorts; ++output) {
        const std::optional<std::string>& owner = owners[output];
        if (owner)
            locks[output] = *owner == viewer ? LockView::kOwn : LockView::kOther;
    }
    return locks;
}

std::string UniqueId(std::string_view friendlyName) {
    std::uint64_t hash = 0xCBF29CE484222325;
    for (const char c : friendlyName) {
        // The cast matters here too: a negative char would be sign-extended and flip the upper
        // bits, giving another ID. The multiplication is meant to wrap at 64 bits.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3;
    }
    std::string id(12, '0');
    // Filled from the right, lowest four bits last in the text; the top 16 bits of the hash are
    // dropped. An empty name leaves the start value, so its ID is 9CE484222325.
    for (int i = 11; i >= 0; --i, hash >>= 4)
        id[i] = NibbleToHex(static_cast<std::int32_t>(hash & 0xF));
    return id;
}

std::string DeviceBlock(bool present, std::string_view friendlyName) {
    std::string text = Header(BlockId::kDevice);
    if (!present)
        return text + "Device present: false\n\n";
    text += "Device present: true\nModel name: ";
    text += kModelName;
    text += "\nFriendly name: ";
    AppendText(text, friendlyName);
    // Hashed from the name as given, not from the text with control characters blanked. A renamed
    // device therefore gets another ID.
    text += "\nUnique ID: " + UniqueId(friendlyName);
    // The two counts of 4 are literal text and do not follow kPorts; a change there has to be made
    // here as well.
    text +=
        "\nVideo inputs: 4\nVideo processing units: 0\nVideo outputs: 4\n"
        "Video monitoring outputs: 0\nSerial ports: 0\n\n";
    return text;
}

// A mask of 6 writes ports 1 and 2. A mask of 0 leaves the header and the empty line, the same
// form as EmptyBlock.
std::string LabelsBlock(BlockId block, const std::array<std::string, kPorts>& labels,
                        unsigned ports) {
    std::string text = Header(block);
    for (int port = 0; port < kPorts; ++port) {
        if (Has(ports, port))
            AppendItem(text, port, labels[port]);
    }
    return text + '\n';
}

std::string LocksBlock(const std::array<LockView, kPorts>& locks, unsigned ports) {
    std::string text = Header(BlockId::kOutputLocks);
    for (int output = 0; output < kPorts; ++output) {
        if (Has(ports, output))
            AppendItem(text, output, std::string(1, LockLetter(locks[output])));
    }
    return text + '\n';
}

// Routes 2, none, 0, 7 with the full mask give the items "0 2" and "2 0": output 1 is unknown and
// 7 is out of range. When no item is left, the header and empty line are still returned.
std::string RoutingBlock(const std::array<std::optional<int>, kPorts>& routes, unsigned ports) {
    std::string text = Header(BlockId::kOutputRouting);
    for (int output = 0; output < kPorts; ++output) {
        const std::optional<int>& input = routes[output];
        // A client takes a number as the route; one the switch has not told is not sent.
        if (Has(ports, output) && input && *input >= 0 && *input < kPorts)
            AppendItem(text, output, std::string(1, static_cast<char>('0' + *input)));
    }
    return text + '\n';
}

std::string WholeBlock(BlockId block, const RouterView& view) {
    switch (block) {
        case BlockId::kProtocolPreamble:
            return Header(block) + "Version: " + std::string(kVersion) + "\n\n";
        case BlockId::kDevice:
            return DeviceBlock(view.present, view.friendlyName);
        case BlockId::kInputLabels:
            return LabelsBlock(block, view.inputLabels, kAllPorts);
        case BlockId::kOutputLabels:
            return LabelsBlock(block, view.outputLabels, kAllPorts);
        case BlockId::kOutputLocks:
            return LocksBlock(view.locks, kAllPorts);
        case BlockId::kOutputRouting:
            return RoutingBlock(view.routes, kAllPorts);
        case BlockId::kConfiguration:
            break;
    }
    // Reached for kConfiguration, whose one item is fixed and does not depend on the view.
    return Header(BlockId::kConfiguration) + "Take Mode: false\n\n";
}

std::string EmptyBlock(std::string_view header) {
    std::string text(header);
    return text + "\n\n";
}

std::string ConnectDump(const RouterView& view) {
    return WholeBlock(BlockId::kProtocolPreamble, view) + StateDump(view);
}

std::string StateDump(const RouterView& view) {
    // The short form has no END PRELUDE line, as no other state follows the device block.
    if (!view.present)
        return DeviceBlock(false, view.friendlyName);
    std::string text;
    // The preamble is missing from this list because it belongs to the start of a connection,
    // where ConnectDump puts it.
    for (const BlockId block :
         {BlockId::kDevice, BlockId::kInputLabels, BlockId::kOutputLabels, BlockId::kOutputLocks,
          BlockId::kOutputRouting, BlockId::kConfiguration})
        text += WholeBlock(block, view);
    return text + "END PRELUDE:\n\n";
}

}  // namespace service::videohub
