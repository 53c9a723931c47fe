// The pause between tries: doubling from the first up to the last, and back to the first.
#include <gtest/gtest.h>

#include <vector>

#include "service/Backoff.h"

namespace {

using std::chrono::milliseconds;

std::vector<long long> Pauses(service::Backoff& backoff, int count) {
    std::vector<long long> pauses;
    for (int i = 0; i < count; ++i)
        pauses.push_back(backoff.Next().count());
    return pauses;
}

TEST(Backoff, DoublesUpToTheLastAndStartsAgainAfterAReset) {
    service::Backoff line(milliseconds(500), milliseconds(30'000));
    EXPECT_EQ(Pauses(line, 9),
              (std::vector<long long>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    line.Reset();
    EXPECT_EQ(Pauses(line, 2), (std::vector<long long>{500, 1000}));

    service::Backoff broker(milliseconds(1000), milliseconds(30'000));
    EXPECT_EQ(Pauses(broker, 7),
              (std::vector<long long>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    // A last pause that is no double of the first is still reached, not passed.
    service::Backoff odd(milliseconds(300), milliseconds(1000));
    EXPECT_EQ(Pauses(odd, 4), (std::vector<long long>{300, 600, 1000, 1000}));
}

}  // namespace
