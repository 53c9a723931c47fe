// Warnings about MQTT topics, on a clock of the test's: a line a topic a minute with how many
// were held back, topics apart from each other, and a table the sender cannot grow without end.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/mqtt/TopicWarnings.h"

namespace {

using namespace std::chrono_literals;
using service::TopicWarnings;

struct Warning {
    std::chrono::seconds at;
    const char* topic;
    std::optional<std::string> said;
};

struct WarningsCase {
    const char* name;
    std::size_t topics;  // the table's size
    std::vector<Warning> warnings;
};

TEST(TopicWarnings, ALineATopicAMinuteWithTheCountAndABoundedTable) {
    const std::vector<WarningsCase> cases = {
        {"one topic",
         8,
         {{0s, "a", "a"},
          {1s, "a", std::nullopt},
          {59s, "a", std::nullopt},
          {60s, "a", "a (and 2 more not logged)"},
          {61s, "a", std::nullopt}}},
        {"topics apart", 8, {{0s, "a", "a"}, {1s, "b", "b"}, {2s, "a", std::nullopt}}},
        {"a full table makes room of a topic that is quiet",
         2,
         {{0s, "a", "a"}, {0s, "b", "b"}, {61s, "c", "c"}, {62s, "b", "b"}}},
        {"beyond a full table the topics share one line a minute",
         2,
         {{0s, "a", "a"},
          {1s, "a", std::nullopt},
          {2s, "b", "b"},
          {3s, "c", "c"},
          {4s, "d", std::nullopt},
          {63s, "e", "e"},  // b, quiet for a minute, made room
          {63s, "f", "f (and 1 more not logged)"},
          {63s, "a", "a (and 1 more not logged)"}}},
    };
    for (const WarningsCase& c : cases) {
        SCOPED_TRACE(c.name);
        TopicWarnings warnings(1min, c.topics);
        for (const Warning& warning : c.warnings) {
            SCOPED_TRACE(std::string(warning.topic) + " at " + std::to_string(warning.at.count()));
            EXPECT_EQ(warnings.Pass(warning.topic, warning.topic,
                                    TopicWarnings::Clock::time_point{} + warning.at),
                      warning.said);
        }
    }
}

}  // namespace
