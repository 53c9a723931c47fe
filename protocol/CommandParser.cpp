/*
 * Cuts a character stream into frames that run from "S" to "L" and checks each one. Feed takes one
 * character per call and returns a result only when a frame ends, is cut short by a new "S" or
 * grows too long. A complete frame goes to ParseCommand, which yields the command or the reason
 * for refusing it, together with the received text. State carries over between calls, so each
 * stream needs its own parser.
 */
#include "protocol/CommandParser.h"

#include <string_view>
#include <utility>

#include "protocol/Digits.h"

namespace {

ReceivedFrame Reject(std::string text, std::string error) {
    return ReceivedFrame{std::move(text), std::nullopt, std::move(error)};
}

}  // namespace

std::optional<ReceivedFrame> CommandParser::Feed(char ch) {
    // Tested before the state, so an "S" starts a frame anywhere, even after an overflow; that
    // brings the parser back in step when characters were lost.
    if (ch == 'S') {
        std::optional<ReceivedFrame> abandoned;
        if (m_state == State::kInFrame) {
            abandoned = Abandon("incomplete: a new \"S\" came before \"L\"");
        }
        m_state = State::kInFrame;
        m_text.assign(1, ch);
        return abandoned;
    }
    switch (m_state) {
        case State::kIdle:
            return std::nullopt;
        // The overlong frame has been reported already, so its remainder is swallowed silently.
        case State::kOverflow:
            if (ch == 'L') {
                m_state = State::kIdle;
            }
            return std::nullopt;
        case State::kInFrame:
            break;
    }
    m_text.push_back(ch);
    if (ch == 'L') {
        m_state = State::kIdle;
        return ParseCommand(std::exchange(m_text, {}));
    }
    // Comes after the test for "L", so a frame whose "L" is character number kMaxFrameLength still
    // passes.
    if (m_text.size() >= kMaxFrameLength) {
        std::optional<ReceivedFrame> dropped =
            Abandon("too long: dropped until the next \"L\" or \"S\"");
        // Has to follow Abandon, which sets the state to idle.
        m_state = State::kOverflow;
        return dropped;
    }
    return std::nullopt;
}

std::optional<ReceivedFrame> CommandParser::Abandon(std::string reason) {
    m_state = State::kIdle;
    return Reject(std::exchange(m_text, {}), std::move(reason));
}

// Checks from front to back, and the first failure gives the reason. The length test comes first
// because the fixed indexes below rely on it.
ReceivedFrame ParseCommand(std::string text) {
    // Shortest frames: "SR 04 L" and "SW 00 00L".
    if (text.size() < 7 || text.front() != 'S' || text.back() != 'L') {
        return Reject(std::move(text), "not a command");
    }
    ParsedCommand command;
    command.operation = text[1];
    if (command.operation != 'R' && command.operation != 'W') {
        return Reject(std::move(text), "operation is neither \"R\" nor \"W\"");
    }
    if (text[2] != ' ' || text[3] != '0' || text[4] < '0' || text[4] > '9') {
        return Reject(std::move(text), "register field is not a blank, \"0\" and a digit");
    }
    command.reg = text[4] - '0';

    // Leaves out the five characters up to the register digit and the final "L": "SW 00 01L" has 9
    // characters, so 3 remain, " 01".
    const std::string_view rest = std::string_view(text).substr(5, text.size() - 6);
    if (command.operation == 'R') {
        if (rest != " ") {
            return Reject(std::move(text), "a read ends with a blank and \"L\"");
        }
        return ReceivedFrame{std::move(text), std::move(command), {}};
    }

    // Tested ahead of the loop, which would otherwise report a trailing blank as an empty field.
    if (!rest.empty() && rest.back() == ' ') {
        return Reject(std::move(text), "a write has no blank before \"L\"");
    }
    std::size_t pos = 0;
    while (pos < rest.size()) {
        if (rest[pos] != ' ') {
            return Reject(std::move(text), "payload field does not start with a blank");
        }
        ++pos;
        const std::size_t begin = pos;
        while (pos < rest.size() && rest[pos] != ' ') {
            ++pos;
        }
        const std::string_view field = rest.substr(begin, pos - begin);
        // Two blanks in a row give an empty field. The even length also keeps field[i + 1] below
        // in range.
        if (field.empty() || field.size() % 2 != 0) {
            return Reject(std::move(text), "payload field is not an even number of hex digits");
        }
        for (std::size_t i = 0; i < field.size(); i += 2) {
            // A lower-case digit means the sender is broken.
            const int high = HexDigitValue(field[i], HexCase::kUpperOnly);
            const int low = HexDigitValue(field[i + 1], HexCase::kUpperOnly);
            if (high < 0 || low < 0) {
                return Reject(std::move(text), "payload field holds a non-hex character");
            }
            // "2A" becomes 2 * 16 + 10 = 42. Bytes of all fields join one payload, so " 01 02" and
            // " 0102" give the same result.
            command.payload.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
    }
    if (command.payload.empty()) {
        return Reject(std::move(text), "a write carries no payload");
    }
    return ReceivedFrame{std::move(text), std::move(command), {}};
}
