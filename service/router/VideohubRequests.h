// What a client's block asks for. The codec reads the form (headers, port numbers, lock
// letters); the hub applies what every face must respect (locks, the label rules) and answers.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "service/router/VideohubBlocks.h"
#include "service/router/VideohubReader.h"

namespace service::videohub {

// "PING:": answered ACK.
struct Ping {};
// A known header alone: ACK, then the whole block.
struct DumpRequest {
    BlockId block;
};
// A header alone of the protocol's blocks for ports this router has none of (monitoring
// outputs, serial ports, processing units, frame buffers): ACK, then that header and an empty
// line. The status blocks of pluggable cards are not among them: they are refused.
struct EmptyDumpRequest {
    std::string header;
};
struct Route {
    int output;  // 0..3
    int input;   // 0..3
};
// "VIDEO OUTPUT ROUTING:" with items: to the switch in this order.
struct Salvo {
    std::vector<Route> routes;
};
struct Label {
    int port;          // 0..3
    std::string text;  // as sent, after the one space; the label rules are not checked here
};
struct Renames {
    bool inputs;  // INPUT LABELS, else OUTPUT LABELS
    std::vector<Label> labels;
};
enum class LockAction { kLock, kUnlock, kForce };  // O, U, F
struct LockChange {
    int output;  // 0..3
    LockAction action;
};
struct LockChanges {
    std::vector<LockChange> changes;
};
// Answered NAK; `reason` is for the log.
struct Refusal {
    std::string reason;
};

using Request =
    std::variant<Ping, DumpRequest, EmptyDumpRequest, Salvo, Renames, LockChanges, Refusal>;

// A block whose lines are over the limits, a header that is not one, an unknown block, an item
// it cannot read, a port out of 0..3 or a port named twice in one block is a Refusal.
Request ReadRequest(const Block& block);

}  // namespace service::videohub
