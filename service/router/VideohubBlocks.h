// The router protocol's blocks as this router sends them: the dump a client gets on connect,
// single blocks with only the items that changed, and the answers. Every line ends with LF.
// The state comes in as plain data, so that the text does not depend on how the hub keeps it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace service::videohub {

inline constexpr int kPorts = 4;  // inputs, and outputs
// A bit a port (bit 0: port 0): which items a block holds.
inline constexpr unsigned kAllPorts = (1U << kPorts) - 1;

inline constexpr std::string_view kAck = "ACK\n\n";
inline constexpr std::string_view kNak = "NAK\n\n";

// The blocks this router sends, in the order of its dump.
enum class BlockId {
    kProtocolPreamble,
    kDevice,
    kInputLabels,
    kOutputLabels,
    kOutputLocks,
    kOutputRouting,
    kConfiguration,
};

// "VIDEO OUTPUT ROUTING:" for kOutputRouting.
std::string_view HeaderOf(BlockId block);

// An output's lock as one client sees it: O, L or U.
enum class LockView { kUnlocked, kOwn, kOther };

// The owner of each output's lock (empty: unlocked), as the client at `viewer` sees it.
std::array<LockView, kPorts> LocksSeenBy(
    const std::array<std::optional<std::string>, kPorts>& owners, std::string_view viewer);

struct RouterView {
    // The switch is there and its routes were read; else only the device block, which says so.
    bool present = false;
    std::string friendlyName;
    std::array<std::string, kPorts> inputLabels;
    std::array<std::string, kPorts> outputLabels;
    // Each output's input, 0..3; a route not known (or not one of 0..3) is left out of the text.
    std::array<std::optional<int>, kPorts> routes;
    std::array<LockView, kPorts> locks{};  // as the client that gets the text sees them
};

// 12 upper-case hex digits, the same for the same name: the low 48 bits of the name's 64-bit
// FNV-1a hash.
std::string UniqueId(std::string_view friendlyName);

// "Device present: false" alone while the switch is away.
std::string DeviceBlock(bool present, std::string_view friendlyName);
// Blocks of the ports whose bit is set in `ports`, in port order; kAllPorts for the whole block.
std::string LabelsBlock(BlockId block, const std::array<std::string, kPorts>& labels,
                        unsigned ports);  // kInputLabels or kOutputLabels
std::string LocksBlock(const std::array<LockView, kPorts>& locks, unsigned ports);
std::string RoutingBlock(const std::array<std::optional<int>, kPorts>& routes, unsigned ports);
// The whole block, as a dump request is answered after its ACK.
std::string WholeBlock(BlockId block, const RouterView& view);
// A header alone with its empty line: a block of ports this router has none of.
std::string EmptyBlock(std::string_view header);

// On connect: PROTOCOL PREAMBLE, then StateDump.
std::string ConnectDump(const RouterView& view);
// VIDEOHUB DEVICE, INPUT LABELS, OUTPUT LABELS, VIDEO OUTPUT LOCKS, VIDEO OUTPUT ROUTING,
// CONFIGURATION and END PRELUDE, sent again to every client when the switch is back; while it is
// away, the device block alone ("Device present: false"), also when it goes.
std::string StateDump(const RouterView& view);

}  // namespace service::videohub
