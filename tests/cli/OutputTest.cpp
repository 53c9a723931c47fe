// What korvexctl prints for the routes it read, in both forms: a route the switch has not
// reported (or reported out of range) is "unknown" for people and null for programs, as
// korvexd's state shows it.
#include <gtest/gtest.h>

#include <string>

#include "cli/Output.h"
#include "edidjson/SettingsJson.h"

namespace {

struct RoutesCase {
    const char* name;
    edidjson::Routes routes;
    const char* plain;
    const char* json;
};

TEST(RoutesResult, AKnownRouteIsItsInputAndAnUnknownOneIsSaidSo) {
    const RoutesCase cases[] = {
        {"all known",
         {0, 1, 3, 2},
         "Output 1: Input 1\nOutput 2: Input 2\nOutput 3: Input 4\nOutput 4: Input 3\n",
         R"({"routes":{"1":1,"2":2,"3":4,"4":3}})"},
        {"one not known",
         {2, std::nullopt, 2, 0},
         "Output 1: Input 3\nOutput 2: unknown\nOutput 3: Input 3\nOutput 4: Input 1\n",
         R"({"routes":{"1":3,"2":null,"3":3,"4":1}})"},
        {"none known",
         {},
         "Output 1: unknown\nOutput 2: unknown\nOutput 3: unknown\nOutput 4: unknown\n",
         R"({"routes":{"1":null,"2":null,"3":null,"4":null}})"},
    };
    for (const RoutesCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cli::Result result = cli::RoutesResult(c.routes);
        EXPECT_EQ(result.plain, c.plain);
        EXPECT_EQ(edidjson::CompactJson(result.json), c.json);
    }
}

}  // namespace
