// What korvexd says of an MQTT connection the broker closed, on a clock of the test's: a
// connection that lasted is a loss; a short one is nothing until a second one in a row shows
// the pattern of a client id taken by another client, said once a minute at most with the count.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/mqtt/ShortConnections.h"

namespace {

using namespace std::chrono_literals;
using service::ShortConnections;

struct Connection {
    std::chrono::milliseconds after;   // since the last one was lost
    std::chrono::milliseconds lasted;  // accepted, then closed after this
    bool steady;
    const char* says;  // the start of the line said, or nullptr for none
};

struct PatternCase {
    const char* name;
    std::vector<Connection> connections;
};

TEST(ShortConnections, OnlyAPatternOfShortConnectionsIsSaidAndALastingOneIsALoss) {
    const char* const kPlain =
        "MQTT broker 127.0.0.1:1883 closed the connection again 0 s after accepting it (2 times "
        "in a row): another client may be using the client id korvexd-room-12; trying again "
        "more slowly";
    const std::vector<PatternCase> cases = {
        {"a lasting connection, lost", {{0ms, 61s, true, nullptr}}},
        {"one short connection is nothing yet", {{0ms, 300ms, false, nullptr}}},
        {"two in a row are the pattern",
         {{0ms, 300ms, false, nullptr}, {1s, 200ms, false, kPlain}}},
        {"once a minute, then with the count",
         {{0ms, 100ms, false, nullptr},
          {1s, 100ms, false, "MQTT broker 127.0.0.1:1883 closed the connection again 0 s"},
          {2s, 100ms, false, nullptr},
          {4s, 3s, false, nullptr},
          {60s, 100ms, false,
           "MQTT broker 127.0.0.1:1883 closed the connection again 0 s after "
           "accepting it (5 times in a row): another client may be using the "
           "client id korvexd-room-12; trying again more slowly (and 2 more "
           "not logged)"}}},
        {"a lasting one ends the row",
         {{0ms, 100ms, false, nullptr}, {1s, 90s, true, nullptr}, {1s, 100ms, false, nullptr}}},
        {"just under the steady time is short",
         {{0ms, 59'999ms, false, nullptr},
          {1s, 59'999ms, false, "MQTT broker 127.0.0.1:1883 closed the connection again 59 s"}}},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.name);
        ShortConnections connections(60s, 1min, "127.0.0.1:1883", "korvexd-room-12");
        ShortConnections::Clock::time_point now{};
        int step = 0;
        for (const Connection& connection : c.connections) {
            SCOPED_TRACE(step++);
            const auto accepted = now + connection.after;
            now = accepted + connection.lasted;
            const ShortConnections::Loss loss = connections.Lost(accepted, now);
            EXPECT_EQ(loss.steady, connection.steady);
            if (connection.says == nullptr) {
                EXPECT_EQ(loss.line, std::nullopt) << *loss.line;
            } else {
                ASSERT_TRUE(loss.line);
                EXPECT_TRUE(loss.line->starts_with(connection.says)) << *loss.line;
            }
            EXPECT_EQ(connections.InRow() == 0, connection.steady);
        }
    }
}

}  // namespace
