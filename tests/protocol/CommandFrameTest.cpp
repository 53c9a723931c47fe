/*
 * Pins the exact text of the short frames: commands separate their parts with blanks, while the
 * report of a changed route runs its digits together, so a change to one form must not leak into
 * the other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "protocol/CommandFrame.h"
#include "protocol/SwitchReplies.h"

namespace {

TEST(NibbleToHexTest, GivesUpperCaseDigits) {
    const std::string digits = "0123456789ABCDEF";
    for (std::int32_t value = 0; value < 16; ++value) {
        EXPECT_EQ(NibbleToHex(value), digits[value]) << "value " << value;
    }
}

TEST(NibbleToHexTest, OutOfRangeValuesStillGiveAHexDigit) {
    // The low four bits pick the digit: 16 is 0x10 and gives 0, 0x2A gives A, and -1 has all bits
    // set and gives F.
    EXPECT_EQ(NibbleToHex(16), '0');
    EXPECT_EQ(NibbleToHex(0x2A), 'A');
    EXPECT_EQ(NibbleToHex(-1), 'F');
}

struct RouteCase {
    std::int32_t output;
    std::int32_t input;
    const char* text;
};

// What a program that stands in for the switch says when a route changed: the switch's own
// report, as the window decodes it.
TEST(RouteReportTest, NamesOutputAndInputAsTheSwitchDoes) {
    // Input 0x1F shows that the input takes two hex digits, upper case.
    const RouteCase cases[] = {
        {0, 0, "S0000L"}, {1, 2, "S0102L"}, {3, 3, "S0303L"}, {2, 0x1F, "S021FL"}};
    for (const RouteCase& c : cases)
        EXPECT_EQ(RouteReport(c.output, c.input), c.text) << c.output << " " << c.input;
}

TEST(RouteCommandTest, NamesOutputAndInput) {
    const RouteCase cases[] = {
        {0, 0, "SW 00 00L"}, {1, 2, "SW 01 02L"}, {1, 1, "SW 01 01L"},
        {2, 3, "SW 02 03L"}, {3, 0, "SW 03 00L"}, {3, 3, "SW 03 03L"},
    };
    for (const RouteCase& c : cases) {
        // "SW 01 02L" is nine characters, so the terminator takes the tenth place.
        const CommandFrame<10> frame = RouteCommand(c.output, c.input);
        EXPECT_STREQ(frame.c_str(), c.text) << "output " << c.output << " input " << c.input;
    }
}

TEST(QueryAllRoutesCommandTest, IsTheRegister4Read) {
    EXPECT_STREQ(QueryAllRoutesCommand().c_str(), "SR 04 L");
}

}  // namespace
