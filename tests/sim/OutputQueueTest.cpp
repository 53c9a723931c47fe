/*
 * Checks when OutputQueue releases bytes under a delay, a pace and a size bound. Push stores a
 * message with its time, Due offers what may be written at a given time, Consume removes what was
 * written, and NextDue tells when to look again. Time is passed in as an argument, so the tests
 * step it by hand from t0 and do not sleep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tools/switch_sim/OutputQueue.h"

namespace {

using namespace std::chrono_literals;
using switch_sim::OutputQueue;

const OutputQueue::Clock::time_point t0{1h};

// Writes everything that is due at `now`, as the event loop does.
std::string Drain(OutputQueue& queue, OutputQueue::Clock::time_point now) {
    std::string written;
    // Due may offer just a part of what is due, so it is asked again after each Consume. The bytes
    // are copied first, since a string_view owns nothing.
    for (std::string_view due = queue.Due(now); !due.empty(); due = queue.Due(now)) {
        written += due;
        queue.Consume(due.size());
    }
    return written;
}

TEST(OutputQueue, UnpacedWritesWholeMessagesAtOnce) {
    OutputQueue queue(0ms, 0);
    queue.Push("S0901L", t0);
    queue.Push("S0101L", t0);
    EXPECT_EQ(Drain(queue, t0), "S0901LS0101L");
    EXPECT_TRUE(queue.Empty());
    EXPECT_FALSE(queue.NextDue());
}

TEST(OutputQueue, PartialWriteResumesWhereItStopped) {
    OutputQueue queue(0ms, 0);
    queue.Push("S0901L", t0);
    queue.Consume(2);
    EXPECT_EQ(queue.Due(t0), "901L");
}

TEST(OutputQueue, DelayHoldsEachMessageBack) {
    OutputQueue queue(100ms, 0);
    queue.Push("S0901L", t0);
    queue.Push("S0101L", t0 + 30ms);

    EXPECT_EQ(Drain(queue, t0 + 99ms), "");
    EXPECT_EQ(queue.NextDue(), t0 + 100ms);
    EXPECT_EQ(Drain(queue, t0 + 100ms), "S0901L");
    // The delay runs from each message's own Push: 30 ms + 100 ms = 130 ms.
    EXPECT_EQ(queue.NextDue(), t0 + 130ms);
    EXPECT_EQ(Drain(queue, t0 + 130ms), "S0101L");
}

TEST(OutputQueue, PaceReleasesOneByteEachByteTime) {
    OutputQueue queue(0ms, 1000);  // 10 bits at 1000 baud: 10 ms a byte
    queue.Push("ABCD", t0);

    EXPECT_EQ(Drain(queue, t0), "A");
    EXPECT_EQ(queue.NextDue(), t0 + 10ms);
    EXPECT_EQ(Drain(queue, t0 + 9ms), "");
    // A late wake-up catches up with the line, but never gets ahead of it.
    EXPECT_EQ(Drain(queue, t0 + 25ms), "BC");
    // Byte times stay at 0, 10, 20 and 30 ms; counting from the late drain at 25 ms would give 35
    // ms.
    EXPECT_EQ(queue.NextDue(), t0 + 30ms);
    EXPECT_EQ(Drain(queue, t0 + 30ms), "D");
}

TEST(OutputQueue, PaceCarriesOverFromOneMessageToTheNext) {
    OutputQueue queue(0ms, 1000);
    queue.Push("AB", t0);
    queue.Push("CD", t0);

    EXPECT_EQ(Drain(queue, t0 + 15ms), "AB");
    EXPECT_EQ(queue.NextDue(), t0 + 20ms);
    EXPECT_EQ(Drain(queue, t0 + 35ms), "CD");
}

TEST(OutputQueue, PaceStartsAfreshAfterAnIdleLine) {
    OutputQueue queue(0ms, 1000);
    queue.Push("A", t0);
    EXPECT_EQ(Drain(queue, t0), "A");
    queue.Push("BC", t0 + 1s);
    // An idle second earns no credit: "C" still has to wait one byte time after "B".
    EXPECT_EQ(Drain(queue, t0 + 1s), "B");
}

TEST(OutputQueue, PaceFollowsTheDelay) {
    OutputQueue queue(50ms, 1000);
    queue.Push("AB", t0);
    EXPECT_EQ(Drain(queue, t0 + 49ms), "");
    EXPECT_EQ(Drain(queue, t0 + 50ms), "A");
    EXPECT_EQ(queue.NextDue(), t0 + 60ms);
}

TEST(OutputQueue, RefusesMessagesBeyondItsBound) {
    OutputQueue queue(0ms, 0);
    // This leaves room for one byte. The six-byte message is refused whole, and the single "L"
    // then fits exactly, so the bound itself is allowed.
    EXPECT_TRUE(queue.Push(std::string(OutputQueue::kMaxQueuedBytes - 1, 'x'), t0));
    EXPECT_FALSE(queue.Push("S0901L", t0));
    EXPECT_TRUE(queue.Push("L", t0));
    queue.Clear();
    EXPECT_TRUE(queue.Empty());
    EXPECT_TRUE(queue.Push("S0901L", t0));
    EXPECT_EQ(Drain(queue, t0), "S0901L");
}

}  // namespace
