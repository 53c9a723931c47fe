// The command line's options wherever they stand, and the command's words in order.
#include <gtest/gtest.h>

#include "cli/Arguments.h"

namespace {

TEST(Arguments, OptionsAnywhereAndOperandsInOrder) {
    std::string error;
    const auto parsed = cli::ParseArguments(
        {"edid", "--port=tcp://[::1]:4001", "apply", "--json", "2", "-", "--timeout", "300", "-v"},
        error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->port, "tcp://[::1]:4001");
    EXPECT_EQ(parsed->timeoutMs, 300);
    EXPECT_TRUE(parsed->json);
    EXPECT_TRUE(parsed->verbose);
    EXPECT_EQ(parsed->words, (std::vector<std::string>{"edid", "apply", "2", "-"}));
}

TEST(Arguments, DoubleDashEndsTheOptions) {
    std::string error;
    const auto parsed = cli::ParseArguments({"edid", "save", "--", "1", "--json"}, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_FALSE(parsed->json);
    EXPECT_EQ(parsed->timeoutMs, cli::kDefaultTimeoutMs);
    EXPECT_EQ(parsed->words, (std::vector<std::string>{"edid", "save", "1", "--json"}));
}

TEST(Arguments, MalformedOptionsAreRefused) {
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
        std::string error;
        EXPECT_FALSE(cli::ParseArguments(args, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
