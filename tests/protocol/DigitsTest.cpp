/*
 * Checks the two helpers that turn text into numbers, each with its own mark for a refusal: -1 for
 * a hex digit, 0 for a port.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "protocol/Digits.h"

namespace {

// The ends of each range and their neighbours in ASCII.
TEST(HexDigitValueTest, DigitsHaveTheirValueAndEverythingElseNone) {
    // '\xC1' is 'A' with the top bit set: a lookup that dropped that bit would wrongly return 10.
    const struct {
        char ch;
        int either;
        int upperOnly;
    } cases[] = {
        {'0', 0, 0},   {'9', 9, 9},   {'A', 10, 10}, {'F', 15, 15},  {'a', 10, -1},
        {'f', 15, -1}, {'/', -1, -1}, {':', -1, -1}, {'@', -1, -1},  {'G', -1, -1},
        {'`', -1, -1}, {'g', -1, -1}, {' ', -1, -1}, {'\0', -1, -1}, {'\xC1', -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexDigitValue(c.ch), c.either) << "'" << c.ch << "'";
        EXPECT_EQ(HexDigitValue(c.ch, HexCase::kUpperOnly), c.upperOnly) << "'" << c.ch << "'";
    }
}

TEST(PortNumberOfTest, OnlyOneDigitFrom1To4IsAPort) {
    // The last text is "1" followed by a zero character. It needs the explicit length 2, since a
    // view made from the literal alone would stop at the zero and be the valid "1".
    const struct {
        std::string_view text;
        int number;
    } cases[] = {
        {"1", 1},  {"4", 4},  {"0", 0},  {"5", 0},  {"", 0},
        {"01", 0}, {"1 ", 0}, {" 1", 0}, {"12", 0}, {std::string_view("1\0", 2), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortNumberOf(c.text), c.number) << "\"" << c.text << "\"";
}

}  // namespace
