// Splits a byte stream of commands to the switch into frames and checks their grammar:
// "S", "R" or "W", a blank and a two-digit register, for writes payload fields of upper-case
// hex digits each after a blank, and "L" (after one blank for reads, directly for writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ParsedCommand {
    char operation = 'R';               // 'R' or 'W'
    int reg = 0;                        // 0..9 as written; the switch knows 0..8
    std::vector<std::uint8_t> payload;  // writes only: the bytes of all fields in order
};

// One frame as received. Without a command, error says why the frame is not one.
struct ReceivedFrame {
    std::string text;
    std::optional<ParsedCommand> command;
    std::string error;
};

class CommandParser {
public:
    // The longest command of the protocol is 67 characters; anything much longer is a stream
    // that lost its "L", and holding on to it would only grow the buffer.
    static constexpr std::size_t kMaxFrameLength = 96;

    // Characters outside a frame are ignored. "S" always starts a new frame, so a frame cut
    // short by a lost "L" is given up as soon as the next command begins.
    std::optional<ReceivedFrame> Feed(char ch);

private:
    enum class State { kIdle, kInFrame, kOverflow };

    std::optional<ReceivedFrame> Abandon(std::string reason);

    State m_state = State::kIdle;
    std::string m_text;
};

// The grammar check of one complete frame, "S" to "L" included.
ReceivedFrame ParseCommand(std::string text);
