// The numbered events: every subscriber gets each one once, and a client that lost its stream
// gets exactly what it missed while that is still kept, and is told to start over otherwise.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "service/http/EventFeed.h"

namespace {

using service::EventFeed;
using service::kKeptEvents;

// Keeps a copy of each text in the order of delivery, so a test can compare contents after the
// feed has moved on.
class Recorder : public EventFeed::Subscriber {
public:
    bool OnEvent(const service::SharedText& text) override {
        texts.push_back(*text);
        return true;
    }
    void OnFellBehind() override { fellBehind = true; }
    std::vector<std::string> texts;
    bool fellBehind = false;
};

// Compares by content: the shared texts are handles, and two handles to equal texts need not be
// equal.
std::vector<std::string> Texts(const std::vector<service::SharedText>& shared) {
    std::vector<std::string> texts;
    for (const service::SharedText& text : shared)
        texts.push_back(*text);
    return texts;
}

// The event as it goes over a server-sent event stream; the empty line ends it. Data must be a
// single line here, since a line break would need a second "data:" field.
std::string Text(std::uint64_t id, const std::string& data) {
    return "id: " + std::to_string(id) + "\nevent: route\ndata: " + data + "\n\n";
}

TEST(EventFeed, EventsAreNumberedOneAfterAnotherAndReachEverySubscriber) {
    EventFeed feed;
    // Numbers do not start at a fixed value, so the expected ids are counted from this one.
    const std::uint64_t before = feed.LastId();
    Recorder first;
    Recorder second;
    feed.Subscribe(&first);
    feed.Subscribe(&second);
    feed.Publish("route", R"({"routes":{"1":3}})");
    // Leaves between the two events, so the second recorder must end with the first event alone.
    feed.Unsubscribe(&second);
    feed.Publish("route", R"({"routes":{"2":1}})");

    EXPECT_EQ(feed.LastId(), before + 2);
    const std::vector<std::string> both{Text(before + 1, R"({"routes":{"1":3}})"),
                                        Text(before + 2, R"({"routes":{"2":1}})")};
    EXPECT_EQ(first.texts, both);
    EXPECT_EQ(second.texts, std::vector<std::string>{both.front()});
    EXPECT_EQ(feed.Subscribers(), 1u);
}

TEST(EventFeed, ASubscriberDroppedWhileAnotherIsServedGetsNothingMore) {
    // A client that falls behind is dropped from inside the delivery to another one.
    class Dropper : public EventFeed::Subscriber {
    public:
        // The other subscriber is held as a reference to a pointer, because the two droppers point
        // at each other and one must be built before the other exists. The pointers are filled in
        // afterwards, before the first event.
        Dropper(EventFeed& feed, EventFeed::Subscriber*& other) : m_feed(feed), m_other(other) {}
        bool OnEvent(const service::SharedText&) override {
            ++calls;
            // Changes the feed's subscribers in the middle of Publish, which the delivery must
            // withstand.
            m_feed.Unsubscribe(m_other);
            return true;
        }
        void OnFellBehind() override {}
        int calls = 0;

    private:
        EventFeed& m_feed;
        EventFeed::Subscriber*& m_other;
    };
    EventFeed feed;
    EventFeed::Subscriber* toA = nullptr;
    EventFeed::Subscriber* toB = nullptr;
    Dropper a(feed, toB);
    Dropper b(feed, toA);
    toA = &a;
    toB = &b;
    feed.Subscribe(&a);
    feed.Subscribe(&b);
    feed.Publish("route", "{}");
    // Whichever is served first drops the other, so the sum is 1 without relying on the order of
    // delivery.
    EXPECT_EQ(a.calls + b.calls, 1);
    EXPECT_EQ(feed.Subscribers(), 1u);
}

struct SinceCase {
    const char* name;
    std::uint64_t behindLast;  // the client's last id, this many before the feed's
    bool ahead;                // an id the feed never gave
    // Without a value the client must start over; 0 is different, a valid resume with nothing to
    // send.
    std::optional<std::size_t> missed;
};

TEST(EventFeed, SinceGivesExactlyTheMissedEventsWhileAllAreKept) {
    EventFeed feed;
    const std::uint64_t first = feed.LastId() + 1;
    // 44 more than are kept, so the oldest 44 are gone. The event with data i has the id first +
    // i.
    const std::size_t published = kKeptEvents + 44;
    for (std::size_t i = 0; i < published; ++i)
        feed.Publish("route", std::to_string(i));
    const std::uint64_t last = feed.LastId();
    ASSERT_EQ(last, first + published - 1);

    // The limit lies between two rows: kKeptEvents behind, the next event needed is the oldest one
    // kept; one further back, it has just been dropped.
    const SinceCase cases[] = {
        {"up to date", 0, false, 0},
        {"one missed", 1, false, 1},
        {"ten missed", 10, false, 10},
        {"every kept one missed", kKeptEvents, false, kKeptEvents},
        {"one more than kept", kKeptEvents + 1, false, std::nullopt},
        {"before the first event", published, false, std::nullopt},
        {"an id of another run", last - 1, false, std::nullopt},
        {"ahead of the feed", 0, true, std::nullopt},
    };
    for (const SinceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The id the client saw last, so what it missed begins at id + 1.
        const std::uint64_t id = c.ahead ? last + 1 : last - c.behindLast;
        const auto shared = feed.Since(id);
        ASSERT_EQ(shared.has_value(), c.missed.has_value());
        if (!shared)
            continue;
        const std::vector<std::string> missed = Texts(*shared);
        ASSERT_EQ(missed.size(), *c.missed);
        for (std::size_t i = 0; i < missed.size(); ++i) {
            // Ten behind, id is first + kKeptEvents + 33, so the first text must have the id first
            // + kKeptEvents + 34 and the data kKeptEvents + 34.
            const std::uint64_t expected = id + 1 + i;
            EXPECT_EQ(missed[i], Text(expected, std::to_string(expected - first)));
        }
    }
}

TEST(EventFeed, AFreshFeedHasNoEventToResumeFrom) {
    EventFeed feed;
    // The current id is accepted even before any event, with an empty list; an older one is
    // refused, as nothing is kept to fill the gap.
    EXPECT_EQ(feed.Since(feed.LastId()), std::vector<service::SharedText>{});
    EXPECT_EQ(feed.Since(feed.LastId() - 1), std::nullopt);
    EXPECT_EQ(feed.Since(0), std::nullopt);
}

TEST(EventFeed, NumbersGoOnAfterARestartAndStayExactInJavaScript) {
    // A page that resumes after the service restarted must not be handed events that merely
    // share the numbers of the ones it saw.
    std::uint64_t lastOfFirstRun = 0;
    {
        EventFeed feed;
        for (int i = 0; i < 5; ++i)
            feed.Publish("route", "{}");
        lastOfFirstRun = feed.LastId();
    }
    // Puts some time between the runs: the second feed is handed nothing from the first, yet must
    // start above its last number.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EventFeed restarted;
    EXPECT_GT(restarted.LastId(), lastOfFirstRun);
    EXPECT_EQ(restarted.Since(lastOfFirstRun), std::nullopt);
    // JavaScript numbers hold integers exactly up to 2^53; above that, neighbouring ids could
    // round to the same value.
    EXPECT_LT(restarted.LastId(), std::uint64_t{1} << 53);
}

}  // namespace
