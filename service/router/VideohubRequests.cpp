/*
 * Turns one finished block into the request it stands for, or into a refusal with its reason.
 * ReadRequest sorts blocks by header: one without items asks for a dump or a ping, one with items
 * goes to the reader for its kind of change. Those readers share ReadItems, which checks each
 * line's port and passes the rest of the line to them. The first bad line refuses the whole block
 * and what was gathered before it is dropped, so a change is never handed on in part.
 */
#include "service/router/VideohubRequests.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "serial/LogText.h"

namespace service::videohub {

namespace {

// The protocol's blocks of ports this router has none of. Asked for, each is answered with no
// items rather than NAK: the request is understood, the device block says there are 0 of them,
// and clients that refresh every block they know then log no failure each time.
constexpr std::array<std::string_view, 12> kEmptyHere = {
    "MONITORING OUTPUT LABELS:", "VIDEO MONITORING OUTPUT ROUTING:",
    "MONITORING OUTPUT LOCKS:",  "SERIAL PORT LABELS:",
    "SERIAL PORT ROUTING:",      "SERIAL PORT LOCKS:",
    "SERIAL PORT DIRECTIONS:",   "PROCESSING UNIT ROUTING:",
    "PROCESSING UNIT LOCKS:",    "FRAME LABELS:",
    "FRAME BUFFER ROUTING:",     "FRAME BUFFER LOCKS:",
};

constexpr std::array<BlockId, 7> kKnown = {
    BlockId::kProtocolPreamble, BlockId::kDevice,      BlockId::kInputLabels,
    BlockId::kOutputLabels,     BlockId::kOutputLocks, BlockId::kOutputRouting,
    BlockId::kConfiguration,
};

// Words in capitals, one space between them, and ':'.
bool IsHeader(std::string_view line) {
    if (line.size() < 2 || line.back() != ':')
        return false;
    // True where a letter must come next. A leading space, a second space in a row and a space
    // before the ':' all meet it and are refused, as does ":" after nothing but the length check.
    bool wordStart = true;
    for (const char c : line.substr(0, line.size() - 1)) {
        if (c == ' ' && !wordStart) {
            wordStart = true;
        } else if (c >= 'A' && c <= 'Z') {
            wordStart = false;
        } else {
            return false;
        }
    }
    return !wordStart;
}

// Decimal digits alone; a number too large for an int reads as out of range too.
std::optional<int> Number(std::string_view text) {
    // The digit check comes first because from_chars alone would take "-1", and would stop without
    // an error at the "x" of "1x".
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    const std::from_chars_result result =
        std::from_chars(text.data(), text.data() + text.size(), value);
    // The only error left here is overflow. Returning kPorts, the first number past the valid
    // ones, makes the callers report "out of 0..3" instead of "not a number".
    return result.ec == std::errc{} ? value : kPorts;
}

// One item: "PORT REST", the port 0..3 and not named before in the block.
struct Item {
    int port = 0;
    std::string_view rest;
};

// Checks the form of one block's items. It remembers the ports it has seen, so each block needs a
// reader of its own.
class ItemReader {
public:
    explicit ItemReader(const char* portName) : m_portName(portName) {}

    // Empty when the item is refused, with the reason in `why`.
    std::optional<Item> Read(std::string_view line, std::string& why) {
        const std::size_t space = line.find(' ');
        // Without a space, substr takes the whole line: "2" alone gives a valid port and is
        // refused only by the test for npos below.
        const std::optional<int> port = Number(line.substr(0, space));
        if (space == std::string_view::npos || !port) {
            why =
                serial::LogText(line, kMaxLineBytes) + ": not a port number, one space and a value";
            return std::nullopt;
        }
        // Must come before Has and the shift that marks the port, since shifting by a number as
        // large as the int's width or more is undefined.
        if (*port >= kPorts) {
            why = serial::LogText(line, kMaxLineBytes) + ": " + m_portName + " out of 0..3";
            return std::nullopt;
        }
        if (Has(*port)) {
            why = serial::LogText(line, kMaxLineBytes) + ": " + m_portName + " " +
                  std::to_string(*port) + " named twice in one block";
            return std::nullopt;
        }
        // One bit per port: "2 1" sets bit 2, making m_seen 4, and a later "2 3" finds that bit
        // set and is refused.
        m_seen |= 1U << *port;
        // `rest` is a view into the caller's line and must not outlive it. It may be empty, and
        // spaces after the first one belong to it.
        return Item{*port, line.substr(space + 1)};
    }

private:
    bool Has(int port) const { return (m_seen >> port & 1U) != 0; }

    const char* m_portName;
    unsigned m_seen = 0;
};

// Reads each item of `block` with `take(line, item)`, which answers a refusal or nullopt; the
// first refusal, of the item's form or of `take`, ends it.
template <class Take>
std::optional<Refusal> ReadItems(const Block& block, const char* portName, Take take) {
    ItemReader reader(portName);
    std::string why;
    for (const std::string& line : block.items) {
        const std::optional<Item> item = reader.Read(line, why);
        if (!item)
            return Refusal{why};
        if (std::optional<Refusal> refused = take(line, *item))
            return refused;
    }
    return std::nullopt;
}

// For routing, "1 3" becomes output 1 from input 3. "1 " and "1  3" are refused, because what
// follows the first space is not digits alone.
Request ReadSalvo(const Block& block) {
    Salvo salvo;
    const std::optional<Refusal> refused =
        ReadItems(block, "output", [&](const std::string& line, const Item& item) {
            const std::optional<int> input = Number(item.rest);
            if (!input)
                return std::optional(
                    Refusal{serial::LogText(line, kMaxLineBytes) + ": the input is not a number"});
            if (*input >= kPorts)
                return std::optional(
                    Refusal{serial::LogText(line, kMaxLineBytes) + ": input out of 0..3"});
            salvo.routes.push_back({item.port, *input});
            return std::optional<Refusal>();
        });
    if (refused)
        return *refused;
    return salvo;
}

// The text is copied out of the block, as the item only views it. An empty text passes: "2 " asks
// for an empty label on port 2.
Request ReadRenames(const Block& block, bool inputs) {
    Renames renames{inputs, {}};
    const std::optional<Refusal> refused =
        ReadItems(block, inputs ? "input" : "output", [&](const std::string&, const Item& item) {
            renames.labels.push_back({item.port, std::string(item.rest)});
            return std::optional<Refusal>();
        });
    if (refused)
        return *refused;
    return renames;
}

Request ReadLocks(const Block& block) {
    LockChanges locks;
    const std::optional<Refusal> refused =
        ReadItems(block, "output", [&](const std::string& line, const Item& item) {
            // kLock stands for "O", which the chain below has no branch of its own for. The match
            // is exact, so "o" or "O " is refused.
            LockAction action = LockAction::kLock;
            if (item.rest == "U")
                action = LockAction::kUnlock;
            else if (item.rest == "F")
                action = LockAction::kForce;
            else if (item.rest != "O")
                return std::optional(
                    Refusal{serial::LogText(line, kMaxLineBytes) + ": a lock is O, U or F"});
            locks.changes.push_back({item.port, action});
            return std::optional<Refusal>();
        });
    if (refused)
        return *refused;
    return locks;
}

}  // namespace

Request ReadRequest(const Block& block) {
    // Comes before anything is read from the block: the kept lines may look valid on their own,
    // and a shortened salvo would then be carried out as if it were whole.
    if (block.overLimit) {
        return Refusal{"a block of a line over " + std::to_string(kMaxLineBytes) +
                       " bytes or of more than " + std::to_string(kMaxBlockLines) + " lines"};
    }
    const std::string& header = block.header;
    if (!IsHeader(header))
        return Refusal{serial::LogText(header, kMaxLineBytes) + ": not a block header"};
    // No items means the client asks for the state, and items mean it wants to change it.
    const bool alone = block.items.empty();
    if (header == "PING:") {
        if (alone)
            return Ping{};
        return Refusal{"PING: with items"};
    }
    // Compares whole headers as sent, so one that differs in a single character falls through to
    // the checks below.
    const auto known = std::find_if(kKnown.begin(), kKnown.end(),
                                    [&](BlockId id) { return HeaderOf(id) == header; });
    if (known != kKnown.end()) {
        if (alone)
            return DumpRequest{*known};
        switch (*known) {
            case BlockId::kInputLabels:
                return ReadRenames(block, true);
            case BlockId::kOutputLabels:
                return ReadRenames(block, false);
            case BlockId::kOutputLocks:
                return ReadLocks(block);
            case BlockId::kOutputRouting:
                return ReadSalvo(block);
            // These can be asked for but not set, so with items they leave the switch for the
            // refusal after it.
            case BlockId::kProtocolPreamble:
            case BlockId::kDevice:
            case BlockId::kConfiguration:
                break;
        }
        return Refusal{header + " is not changed by a client"};
    }
    if (std::find(kEmptyHere.begin(), kEmptyHere.end(), header) != kEmptyHere.end()) {
        if (alone)
            return EmptyDumpRequest{header};
        return Refusal{header + " names ports this router does not have"};
    }
    return Refusal{serial::LogText(header, kMaxLineBytes) + ": not a block this router knows"};
}

}  // namespace service::videohub
