/*
 * Adds noise to one fixed frame 200 times and checks that the frame stays in one piece and that
 * the noise holds no character the decoder reacts to.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "tools/switch_sim/Noise.h"

namespace {

// What the program's reply decoder reacts to: hex digits of either case, "S" and "L".
bool IsFrameCharacter(char ch) {
    return std::string_view("0123456789ABCDEFabcdefSL").find(ch) != std::string_view::npos;
}

TEST(Noise, StaysOutsideTheFrameAndLeavesItIntact) {
    const std::string_view message = "S05023F6F103001020907L";
    std::mt19937 random(12345);
    bool sawNoise = false;
    for (int round = 0; round < 200; ++round) {
        const std::string noisy = switch_sim::AddNoise(message, random);
        std::string frameCharacters;
        for (const char ch : noisy) {
            if (IsFrameCharacter(ch)) {
                frameCharacters += ch;
            }
        }
        // Catches noise that looks like part of a frame; the search below catches noise put inside
        // it.
        ASSERT_EQ(frameCharacters, message) << noisy;
        const std::size_t at = noisy.find(message);
        ASSERT_NE(at, std::string::npos) << noisy;
        // Without this, an AddNoise that returned the message unchanged would pass.
        sawNoise = sawNoise || noisy.size() > message.size();
    }
    EXPECT_TRUE(sawNoise);
}

}  // namespace
