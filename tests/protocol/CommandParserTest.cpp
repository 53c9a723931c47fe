// Command frames as another program writes them: split out of a byte stream and checked against
// the grammar, with the reason for every frame that is not a command.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/CommandParser.h"

namespace {

struct GrammarCase {
    const char* text;
    char operation;  // 0: refused
    int reg;
    std::vector<std::uint8_t> payload;
    const char* error;  // refused: the reason
};

const GrammarCase kGrammar[] = {
    {"SR 04 L", 'R', 4, {}, ""},
    {"SW 01 02L", 'W', 1, {2}, ""},
    {"SW 05 02 3F 6F 10 30 01 02 0907L", 'W', 5, {2, 0x3F, 0x6F, 0x10, 0x30, 1, 2, 9, 7}, ""},
    {"SR 04 0L", 0, 0, {}, "a read ends with a blank and \"L\""},
    {"SW 01 02 L", 0, 0, {}, "a write has no blank before \"L\""},
    {"SW 01 2L", 0, 0, {}, "payload field is not an even number of hex digits"},
    {"SW 01 0aL", 0, 0, {}, "payload field holds a non-hex character"},
    {"SW 001L", 0, 0, {}, "payload field does not start with a blank"},
    {"SX 01 02L", 0, 0, {}, "operation is neither \"R\" nor \"W\""},
    {"SR 14 L", 0, 0, {}, "register field is not a blank, \"0\" and a digit"},
    {"SR 04L", 0, 0, {}, "not a command"},
};

TEST(CommandParser, EachFrameIsACommandOrSaysWhyNot) {
    for (const GrammarCase& c : kGrammar) {
        SCOPED_TRACE(c.text);
        const ReceivedFrame frame = ParseCommand(c.text);
        EXPECT_EQ(frame.text, c.text);
        EXPECT_EQ(frame.error, c.error);
        ASSERT_EQ(frame.command.has_value(), c.operation != 0);
        if (!frame.command)
            continue;
        EXPECT_EQ(frame.command->operation, c.operation);
        EXPECT_EQ(frame.command->reg, c.reg);
        EXPECT_EQ(frame.command->payload, c.payload);
    }
}

// A stream in pieces: noise between frames is skipped, an "S" abandons an unfinished frame, and a
// frame that never ends is dropped within a bound instead of growing.
TEST(CommandParser, SplitsAStreamIntoFrames) {
    const std::string stream =
        "\r\nxxSR 04 LjunkSW 00 0SW 02 03L" + std::string(200, '0') + "LSR 05 L";
    CommandParser parser;
    std::vector<ReceivedFrame> frames;
    for (const char ch : stream) {
        if (std::optional<ReceivedFrame> frame = parser.Feed(ch))
            frames.push_back(*frame);
    }
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].text, "SR 04 L");
    EXPECT_TRUE(frames[0].command);
    EXPECT_EQ(frames[1].text, "SW 00 0");
    EXPECT_EQ(frames[1].error, "incomplete: a new \"S\" came before \"L\"");
    EXPECT_EQ(frames[2].text, "SW 02 03L");
    EXPECT_TRUE(frames[2].command);
    EXPECT_EQ(frames[3].text, "SR 05 L");
    EXPECT_TRUE(frames[3].command);
}

TEST(CommandParser, AFrameThatNeverEndsIsDroppedAtTheBound) {
    CommandParser parser;
    std::vector<ReceivedFrame> frames;
    for (const char ch : "SW 01 " + std::string(1000, '1') + "LSR 04 L") {
        if (std::optional<ReceivedFrame> frame = parser.Feed(ch))
            frames.push_back(*frame);
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].text.size(), CommandParser::kMaxFrameLength);
    EXPECT_EQ(frames[0].error, "too long: dropped until the next \"L\" or \"S\"");
    EXPECT_EQ(frames[1].text, "SR 04 L");
}

}  // namespace
