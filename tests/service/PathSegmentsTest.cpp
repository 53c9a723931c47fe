// How a request's path is cut into the names the API goes by: a scene's name may hold any text
// once decoded, and a malformed escape is no name at all.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/http/Api.h"

namespace {

using Segments = std::vector<std::string>;

struct PathCase {
    const char* target;
    // No value means that the target is refused as a whole. That is not the same as a list with
    // one empty name, which "/" gives.
    std::optional<Segments> segments;
};

// The rows fix the order of the steps: the query is cut off and the path split at each slash
// before escapes are decoded. So %2F stays inside one name as "a/b", and %3F gives "?" without
// starting a query. Empty names are kept, and a plus sign stays a plus.
TEST(PathSegments, DecodedSegmentsWithoutTheQuery) {
    const PathCase cases[] = {
        {"/api/v1/state", Segments{"api", "v1", "state"}},
        {"/api/v1/state?since=4", Segments{"api", "v1", "state"}},
        {"/api/v1/scenes/Film%201", Segments{"api", "v1", "scenes", "Film 1"}},
        {"/api/v1/scenes/Film 1/apply", Segments{"api", "v1", "scenes", "Film 1", "apply"}},
        {"/api/v1/scenes/Caf%C3%a9", Segments{"api", "v1", "scenes", "Caf\xC3\xA9"}},
        {"/api/v1/scenes/a%2Fb", Segments{"api", "v1", "scenes", "a/b"}},
        {"/api/v1/scenes/%3F", Segments{"api", "v1", "scenes", "?"}},
        {"/api/v1/scenes/%41/apply", Segments{"api", "v1", "scenes", "A", "apply"}},
        {"/api/v1/scenes/100%25", Segments{"api", "v1", "scenes", "100%"}},
        {"/api/v1/scenes/a+b", Segments{"api", "v1", "scenes", "a+b"}},
        {"/api/v1/state/", Segments{"api", "v1", "state", ""}},
        {"/api//v1", Segments{"api", "", "v1"}},
        {"/", Segments{""}},
        {"/api/v1/scenes/%", std::nullopt},
        {"/api/v1/scenes/%4", std::nullopt},
        {"/api/v1/scenes/%4/apply", std::nullopt},
        {"/api/v1/scenes/%zz", std::nullopt},
        {"/api/v1/scenes/%G1", std::nullopt},
        {"api/v1/state", std::nullopt},
        {"http://localhost/api/v1/state", std::nullopt},
        {"", std::nullopt},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure.
    for (const PathCase& c : cases)
        EXPECT_EQ(service::PathSegments(c.target), c.segments) << c.target;
}

}  // namespace
