// The command line's options wherever they stand, and the command's words in order.
#include <gtest/gtest.h>

#include "cli/Arguments.h"
#include "cli/Failure.h"

namespace {

// Takes both ways to give a value, joined by "=" and as the next word. A lone "-" is an operand,
// not an option.
TEST(Arguments, OptionsAnywhereAndOperandsInOrder) {
    const auto parsed = cli::ParseArguments(
        {"edid", "--port=tcp://[::1]:4001", "apply", "--json", "2", "-", "--timeout", "300", "-v"});
    EXPECT_EQ(parsed.port, "tcp://[::1]:4001");
    EXPECT_EQ(parsed.timeoutMs, 300);
    EXPECT_TRUE(parsed.json);
    EXPECT_TRUE(parsed.verbose);
    EXPECT_EQ(parsed.words, (std::vector<std::string>{"edid", "apply", "2", "-"}));
}

// The "--" itself is dropped, while the "--json" after it is kept as a word and leaves the flag
// unset.
TEST(Arguments, DoubleDashEndsTheOptions) {
    const auto parsed = cli::ParseArguments({"edid", "save", "--", "1", "--json"});
    EXPECT_FALSE(parsed.json);
    EXPECT_EQ(parsed.timeoutMs, cli::kDefaultTimeoutMs);
    EXPECT_EQ(parsed.words, (std::vector<std::string>{"edid", "save", "1", "--json"}));
}

TEST(Arguments, MalformedOptionsAreRefused) {
    // 3600001 is one millisecond above the longest time-out taken.
    const std::vector<std::vector<std::string>> cases = {
        {"--port"},
        {"--port="},
        {"--timeout", "-5"},
        {"--timeout", "12ms"},
        {"--timeout=3600001"},
        {"--verbose=yes"},
        {"-x"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        try {
            cli::ParseArguments(args);
            // Reached only if nothing was thrown. It marks the test as failed but does not leave
            // the loop, so the remaining cases still run.
            ADD_FAILURE() << "taken";
        } catch (const cli::Failure& failure) {
            EXPECT_EQ(failure.code, cli::kExitUsage);
            EXPECT_NE(std::string(failure.what()), "");
        }
    }
}

}  // namespace
