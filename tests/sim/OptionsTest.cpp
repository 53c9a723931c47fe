/*
 * Checks how ParseOptions turns an argument list into a variant that holds Options, HelpRequested
 * or OptionError. The tests of Options first assert which alternative is held, because std::get on
 * another one throws, and then compare fields. Refused lists share one parameterised test, so a
 * further bad argument needs just one more row in its table.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "tools/switch_sim/Options.h"

namespace {

using namespace std::chrono_literals;
using switch_sim::AckMode;
using switch_sim::HelpRequested;
using switch_sim::OptionError;
using switch_sim::Options;
using switch_sim::ParseOptions;

TEST(Options, DefaultsServeQuietlyAndAcknowledge) {
    const auto parsed = ParseOptions({});
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    const Options& options = std::get<Options>(parsed);
    EXPECT_EQ(options.linkPath, "");
    EXPECT_EQ(options.ack, AckMode::kAck);
    EXPECT_EQ(options.delay, 0ms);
    EXPECT_EQ(options.paceBaud, 0);
    EXPECT_EQ(options.frontPanelPeriod, 0ms);
    EXPECT_FALSE(options.noise);
    EXPECT_EQ(options.floodBytes, 0u);
    EXPECT_EQ(options.logPath, "");
}

TEST(Options, EveryOptionIsTaken) {
    // Both spellings, "--name value" and "--name=value", are mixed on purpose. The units differ:
    // --delay 250 is in milliseconds, while --front-panel 0.5 is in seconds and becomes 500 ms.
    const auto parsed = ParseOptions({"--link", "/tmp/ttyKORVEX", "--nack", "--delay", "250",
                                      "--pace=9600", "--front-panel", "0.5", "--noise",
                                      "--log=/tmp/sim.log", "--flood", "10485760"});
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    const Options& options = std::get<Options>(parsed);
    EXPECT_EQ(options.linkPath, "/tmp/ttyKORVEX");
    EXPECT_EQ(options.ack, AckMode::kNack);
    EXPECT_EQ(options.delay, 250ms);
    EXPECT_EQ(options.paceBaud, 9600);
    EXPECT_EQ(options.frontPanelPeriod, 500ms);
    EXPECT_TRUE(options.noise);
    EXPECT_EQ(options.logPath, "/tmp/sim.log");
    EXPECT_EQ(options.floodBytes, 10485760u);
}

TEST(Options, NoAckWithholdsAcknowledgements) {
    const auto parsed = ParseOptions({"--no-ack"});
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    EXPECT_EQ(std::get<Options>(parsed).ack, AckMode::kNone);
}

TEST(Options, HelpWinsOverEverythingBefore) {
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(ParseOptions({"--noise", "--help"})));
}

// The parameter is a whole argument list, so a row can hold a missing value or two options that
// exclude each other.
class BadOptions : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadOptions, AreRejectedWithOneLine) {
    const auto parsed = ParseOptions(GetParam());
    ASSERT_TRUE(std::holds_alternative<OptionError>(parsed));
    const std::string& message = std::get<OptionError>(parsed).message;
    EXPECT_FALSE(message.empty());
    // The message has no line break, not even at its end; whoever prints it adds that.
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

// "nan" and "inf" have rows of their own because common floating-point parsers accept them as
// numbers, and a comparison such as value <= 0 is false for NaN, so a plain range check would let
// it through.
INSTANTIATE_TEST_SUITE_P(
    Arguments, BadOptions,
    ::testing::Values(
        std::vector<std::string>{"--bogus"}, std::vector<std::string>{"ttyS0"},
        std::vector<std::string>{"--nack", "--no-ack"}, std::vector<std::string>{"--noise=1"},
        std::vector<std::string>{"--link"}, std::vector<std::string>{"--link="},
        std::vector<std::string>{"--log"}, std::vector<std::string>{"--delay"},
        std::vector<std::string>{"--delay", "-1"}, std::vector<std::string>{"--delay", "10x"},
        std::vector<std::string>{"--delay", "60001"}, std::vector<std::string>{"--pace", "0"},
        std::vector<std::string>{"--pace", "49"}, std::vector<std::string>{"--pace", "fast"},
        std::vector<std::string>{"--front-panel", "0"},
        std::vector<std::string>{"--front-panel", "-2"},
        std::vector<std::string>{"--front-panel", "nan"},
        std::vector<std::string>{"--front-panel", "inf"}, std::vector<std::string>{"--flood"},
        std::vector<std::string>{"--flood", "0"}, std::vector<std::string>{"--flood", "-5"},
        std::vector<std::string>{"--flood", "1MB"},
        std::vector<std::string>{"--flood", "1099511627777"}));

}  // namespace
