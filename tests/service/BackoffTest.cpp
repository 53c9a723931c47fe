// The pause between tries, on a clock the test moves on: doubling from the first up to the
// last, back to the first after a reset; a try set again or cancelled is made once or never.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "service/base/Backoff.h"
#include "support/ManualClock.h"

namespace {

using std::chrono::milliseconds;

// The pauses before `count` tries, each scheduled by the one before, as the line and the broker
// do.
std::vector<long long> Pauses(ManualClock& clock, service::Backoff& backoff, int count) {
    std::vector<long long> pauses;
    auto last = clock.Now();
    std::function<void()> retry = [&] {
        pauses.push_back(std::chrono::duration_cast<milliseconds>(clock.Now() - last).count());
        last = clock.Now();
        if (static_cast<int>(pauses.size()) < count)
            backoff.Schedule(retry);
    };
    backoff.Schedule(retry);
    clock.Advance(std::chrono::hours(1));
    return pauses;
}

TEST(Backoff, DoublesUpToTheLastAndStartsAgainAfterAReset) {
    ManualClock clock;
    service::Backoff line(clock, milliseconds(500), milliseconds(30'000));
    EXPECT_EQ(Pauses(clock, line, 9),
              (std::vector<long long>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    line.Reset();
    EXPECT_EQ(Pauses(clock, line, 2), (std::vector<long long>{500, 1000}));

    service::Backoff broker(clock, milliseconds(1000), milliseconds(30'000));
    EXPECT_EQ(Pauses(clock, broker, 7),
              (std::vector<long long>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    // A last pause that is no double of the first is still reached, not passed.
    service::Backoff odd(clock, milliseconds(300), milliseconds(1000));
    EXPECT_EQ(Pauses(clock, odd, 4), (std::vector<long long>{300, 600, 1000, 1000}));
}

TEST(Backoff, ATrySetAgainIsMadeOnceAndACancelledOneNever) {
    ManualClock clock;
    service::Backoff backoff(clock, milliseconds(500), milliseconds(30'000));
    int first = 0;
    int second = 0;
    backoff.Schedule([&] { ++first; });
    backoff.Schedule([&] { ++second; });
    // The second waits the next pause from now, in place of the first.
    clock.Advance(milliseconds(999));
    EXPECT_EQ(second, 0);
    clock.Advance(milliseconds(1));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    backoff.Schedule([&] { ++first; });
    backoff.Cancel();
    clock.Advance(std::chrono::hours(1));
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(clock.Due().empty());
}

}  // namespace
