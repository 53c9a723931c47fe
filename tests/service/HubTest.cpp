// The hub against a switch in the test's hands: each client is held to its bound and its turn,
// a client that goes takes its waiting requests with it, every face hears every change in one
// order with who made it, and a switch that stops answering is told apart from one that is slow.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "service/hub/Hub.h"
#include "service/base/Json.h"
#include "tests/service/HubRig.h"

namespace {

using service::Audience;
using service::Change;
using service::ChangeKind;
using service::Hub;
using service::HubClient;
using service::Outcome;

namespace verb = service::verb;

// The outcomes a client was told, as "route 1 2: done"; a refusal without a command as its
// kind and reason, "locked: output 1 is locked by 10.0.0.7".
class Outcomes {
public:
    Hub::Finished Record() {
        return [this](const Outcome& outcome) { told.push_back(Shown(outcome)); };
    }
    static std::string Shown(const Outcome& outcome) {
        static constexpr const char* kNames[] = {
            "done",   "refused",   "timed out", "offline",     "busy",
            "locked", "bad input", "not found", "store error", "not allowed"};
        if (outcome.what.empty())
            return std::string(kNames[outcome.kind]) +
                   (outcome.why.empty() ? std::string() : ": " + outcome.why);
        return outcome.what + ": " + kNames[outcome.kind];
    }
    std::vector<std::string> told;
};

// What one face heard, in order, as "KIND outputs by".
class Hearer : public service::ChangeListener {
public:
    Hearer(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    void OnChange(const Change& change) override {
        static constexpr const char* kKinds[] = {"routes", "connection", "labels", "scenes",
                                                 "locks"};
        m_log.push_back(m_name + " " + kKinds[static_cast<int>(change.kind)] + " " +
                        std::to_string(change.outputs) + " " + std::string(change.by));
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

class HubTest : public testing::Test, public HubRig {};

using namespace std::chrono_literals;

// What a client was told, each as a face would say it.
class Messages {
public:
    Hub::Finished Record() {
        return [this](const Outcome& outcome) { told.push_back(outcome.Message(2000)); };
    }
    std::vector<std::string> told;
};

TEST_F(HubTest, AClientHasSixteenRequestsWaitingBesidesTheOneInProgressAndNoMore) {
    const std::unique_ptr<HubClient> flooder = hub->Join(service::Face::kLine, "127.0.0.1:40000");
    Outcomes outcomes;
    for (int i = 0; i < 20; ++i)
        hub->Submit(*flooder, verb::Routes{{{1, 1 + i % 4}}}, outcomes.Record());
    // Refused at once, before anything of them is sent.
    Settle();
    EXPECT_EQ(outcomes.told,
              (std::vector<std::string>{"route 1 2: busy", "route 1 3: busy", "route 1 4: busy"}));
    for (int i = 0; i < 17; ++i)
        line.Answer("S0901L");
    Settle();
    EXPECT_EQ(outcomes.told.size(), 3u + 17u);
    EXPECT_EQ(line.Sent().size(), 1u + 17u);  // the routes read of the connect, then each once
    Settle();
    EXPECT_EQ(outcomes.told.back(), "route 1 1: done");
}

TEST_F(HubTest, ClientsTakeTurnsSoThatAFloodHoldsUpNobodyForLong) {
    const std::unique_ptr<HubClient> flooder = hub->Join(service::Face::kLine, "127.0.0.1:40000");
    const std::unique_ptr<HubClient> page = hub->Join(service::Face::kPage, "10.0.0.7");
    Outcomes flood;
    Outcomes tap;
    for (int i = 0; i < 16; ++i)
        hub->Submit(*flooder, verb::ReadRoutes{}, flood.Record());
    hub->Submit(*page, verb::Routes{{{2, 3}, {3, 3}}}, tap.Record());
    // One of the flood's is in flight: the page's first route goes next, and its second one
    // after one more of the flood's.
    const std::size_t before = line.Sent().size();
    for (int i = 0; i < 4; ++i)
        line.Answer(line.InFlight() == "SR 04 L" ? "S0400010203L" : "S0901L");
    EXPECT_EQ(std::vector<std::string>(line.Sent().begin() + before, line.Sent().end()),
              (std::vector<std::string>{"SW 01 02L", "SR 04 L", "SW 02 02L", "SR 04 L"}));
    Settle();
    EXPECT_EQ(tap.told, std::vector<std::string>{"route 3 3: done"});
}

TEST_F(HubTest, AClientThatGoesTakesItsWaitingRequestsWithIt) {
    std::unique_ptr<HubClient> leaving = hub->Join(service::Face::kLine, "127.0.0.1:40000");
    const std::unique_ptr<HubClient> staying = hub->Join(service::Face::kMqtt);
    Outcomes gone;
    Outcomes kept;
    hub->Submit(*staying, verb::Routes{{{4, 4}}}, kept.Record());  // in flight
    for (int i = 1; i <= 3; ++i)
        hub->Submit(*leaving, verb::Routes{{{1, i}}},
                    gone.Record());  // the first waits with the line
    leaving.reset();
    line.Answer("S0901L");
    EXPECT_EQ(line.Sent().back(), "SW 03 03L");
    EXPECT_EQ(line.InFlight(), "");
    Settle();
    EXPECT_EQ(gone.told, std::vector<std::string>{});
    EXPECT_EQ(kept.told, std::vector<std::string>{"route 4 4: done"});
    // A command already with the switch is not called back, but its change is still theirs.
    std::vector<std::string> heard;
    Hearer events("events", heard);
    hub->Listen(Audience::kEvents, events);
    std::unique_ptr<HubClient> going = hub->Join(service::Face::kApi, "10.0.0.9");
    hub->Submit(*going, verb::Routes{{{2, 4}}}, gone.Record());
    going.reset();
    line.Answer("S0901L");
    Settle();
    EXPECT_EQ(gone.told, std::vector<std::string>{});
    EXPECT_EQ(heard, std::vector<std::string>{"events routes 2 api 10.0.0.9"});
}

TEST_F(HubTest, EveryFaceHearsEveryChangeInOneOrderWithWhoMadeIt) {
    std::vector<std::string> heard;
    Hearer mqtt("mqtt", heard);
    Hearer share("share", heard);
    Hearer events("events", heard);
    Hearer videohub("videohub", heard);
    // Made and listening in the opposite order to the one they hear in.
    hub->Listen(Audience::kVideohub, videohub);
    hub->Listen(Audience::kMqtt, mqtt);
    hub->Listen(Audience::kLineShare, share);
    hub->Listen(Audience::kEvents, events);
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1");
    Outcomes outcomes;
    hub->Submit(*api, verb::Routes{{{1, 3}}}, outcomes.Record());
    line.Answer("S0901L");
    line.Answer("S0301L");
    service::Labels labels;
    labels.inputs[2] = "Blu-ray";
    EXPECT_TRUE(hub->Submit(*api, verb::Labels{labels}, outcomes.Record()));
    EXPECT_EQ(heard, (std::vector<std::string>{
                         "events routes 1 api 127.0.0.1", "share routes 1 api 127.0.0.1",
                         "mqtt routes 1 api 127.0.0.1", "videohub routes 1 api 127.0.0.1",
                         "events routes 8 front panel", "share routes 8 front panel",
                         "mqtt routes 8 front panel", "videohub routes 8 front panel",
                         "events labels 0 api 127.0.0.1", "share labels 0 api 127.0.0.1",
                         "mqtt labels 0 api 127.0.0.1", "videohub labels 0 api 127.0.0.1"}));
}

TEST_F(HubTest, LabelsThatSomeFaceCouldNotUseAreRefusedAndNothingChanges) {
    std::vector<std::string> heard;
    Hearer events("events", heard);
    hub->Listen(Audience::kEvents, events);
    const std::unique_ptr<HubClient> videohub = hub->Join(service::Face::kVideohub, "10.0.0.9");
    service::Labels labels;
    labels.inputs[1] = "Input 1";
    Outcomes outcomes;
    EXPECT_FALSE(hub->Submit(*videohub, verb::Labels{labels}, outcomes.Record()));
    // Told after the call, from the loop.
    EXPECT_EQ(outcomes.told, std::vector<std::string>{});
    Settle();
    EXPECT_EQ(outcomes.told, std::vector<std::string>{
                                 "bad input: the label of input 2 \"Input 1\" is the label of "
                                 "input 1 too"});
    EXPECT_EQ(hub->GetLabels(), service::Labels{});
    EXPECT_EQ(heard, std::vector<std::string>{});
}

TEST_F(HubTest, LabelsAreTakenTrimmedAndThoseAlikeWhenTrimmedAreRefused) {
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1");
    Outcomes outcomes;
    service::Labels labels;
    labels.inputs[0] = " Spaced  ";
    labels.inputs[1] = "Spaced";
    EXPECT_FALSE(hub->Submit(*api, verb::Labels{labels}, outcomes.Record()));
    labels.inputs[1] = "Input 2";
    EXPECT_TRUE(hub->Submit(*api, verb::Labels{labels}, outcomes.Record()));
    Settle();
    ASSERT_EQ(outcomes.told.size(), 2u);
    EXPECT_EQ(outcomes.told[0].rfind("bad input: ", 0), 0u) << outcomes.told[0];
    EXPECT_EQ(outcomes.told[1], "done");
    EXPECT_EQ(hub->GetLabels().inputs[0], "Spaced");
}

TEST_F(HubTest, ASceneCannotBeCalledWhatHomeAssistantTakesForNoScene) {
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1");
    Outcomes outcomes;
    for (const char* name : {"None", "NONE", "none"})
        EXPECT_FALSE(hub->Submit(*api, verb::PutScene{name, {{1, 1}}}, outcomes.Record())) << name;
    EXPECT_TRUE(hub->Submit(*api, verb::PutScene{"Nones", {{1, 1}}}, outcomes.Record()));
    Settle();
    EXPECT_EQ(outcomes.told,
              (std::vector<std::string>{"bad input: \"None\" stands for no scene at all",
                                        "bad input: \"NONE\" stands for no scene at all",
                                        "bad input: \"none\" stands for no scene at all", "done"}));
    EXPECT_EQ(hub->GetScenes().size(), 1u);
    // Applied and deleted by name, which is checked once for every verb that takes one.
    const std::size_t sent = line.Sent().size();
    EXPECT_FALSE(hub->Submit(*api, verb::ApplyScene{"Film"}, outcomes.Record()));
    EXPECT_FALSE(hub->Submit(*api, verb::DeleteScene{"a/b"}, outcomes.Record()));
    EXPECT_TRUE(hub->Submit(*api, verb::ApplyScene{"Nones"}, outcomes.Record()));
    EXPECT_TRUE(hub->Submit(*api, verb::DeleteScene{"Nones"}, outcomes.Record()));
    line.Answer("S0900L");
    Settle();
    EXPECT_EQ(std::vector<std::string>(outcomes.told.begin() + 4, outcomes.told.end()),
              (std::vector<std::string>{
                  "not found: there is no scene \"Film\"",
                  "bad input: a scene's name is 1 to 40 bytes of UTF-8 text without control "
                  "characters or \"/\"",
                  "done", "route 1 1: refused"}));
    EXPECT_EQ(line.Sent().size(), sent + 1);
    EXPECT_EQ(hub->GetScenes().size(), 0u);
}

TEST_F(HubTest, AWriteThatTimedOutIsSeenInTheReadAfterItAsTheChangeOfWhoeverAskedForIt) {
    std::vector<std::string> heard;
    Hearer events("events", heard);
    hub->Listen(Audience::kEvents, events);
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1");
    Outcomes outcomes;
    hub->Submit(*api, verb::Routes{{{1, 2}}}, outcomes.Record());
    line.TimeOut();
    Settle();
    EXPECT_EQ(outcomes.told, std::vector<std::string>{"route 1 2: timed out"});
    line.Answer("S0901L");  // late: ends nothing
    EXPECT_EQ(line.InFlight(), "SR 04 L");
    line.Answer("S0401010203L");
    EXPECT_EQ(heard, std::vector<std::string>{"events routes 1 api 127.0.0.1"});
    EXPECT_EQ(hub->Switch().routes[0], 1);
}

TEST_F(HubTest, ASwitchThatStopsAnsweringIsOfflineAtOnceUntilItsNextReply) {
    std::vector<std::string> heard;
    Hearer events("events", heard);
    hub->Listen(Audience::kEvents, events);
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1");
    Outcomes outcomes;
    for (int i = 0; i < 3; ++i) {
        hub->Submit(*api, verb::ReadRoutes{}, outcomes.Record());
        line.TimeOut();
    }
    EXPECT_FALSE(hub->Connected());
    EXPECT_NE(hub->Reason().find("not answering"), std::string::npos) << hub->Reason();
    EXPECT_EQ(heard, std::vector<std::string>{"events connection 0 "});
    const std::size_t sent = line.Sent().size();
    hub->Submit(*api, verb::Routes{{{1, 1}}}, outcomes.Record());
    Settle();
    EXPECT_EQ(outcomes.told.back(), "route 1 1: offline");
    EXPECT_EQ(line.Sent().size(), sent);
    // The first answer brings the switch back.
    line.Answer("S0100L");
    EXPECT_TRUE(hub->Connected());
    EXPECT_EQ(heard, (std::vector<std::string>{"events connection 0 ", "events connection 0 ",
                                               "events routes 2 front panel"}));
}

// Every request is turned away while the switch does not answer, but the poll's own: it is what
// finds out that the switch answers again.
TEST_F(HubTest, ASwitchThatStopsAnsweringIsAskedAgainByThePollAndIsBackAtItsAnswer) {
    using std::chrono::milliseconds;
    NewHub(service::HubOptions{"room", milliseconds(2000), milliseconds(20)});
    hub->Start();
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1");
    Outcomes outcomes;
    for (int i = 0; i < 3; ++i) {
        hub->Submit(*api, verb::ReadRoutes{}, outcomes.Record());
        line.TimeOut();
    }
    ASSERT_FALSE(hub->Connected());
    const std::size_t sent = line.Sent().size();
    // A poll period after the start, not before.
    clock.Advance(milliseconds(19));
    ASSERT_EQ(line.Sent().size(), sent);
    clock.Advance(milliseconds(1));
    ASSERT_EQ(line.Sent().size(), sent + 1);
    EXPECT_EQ(line.Sent().back(), "SR 04 L");
    line.Answer("S0400010203L");
    EXPECT_TRUE(hub->Connected());
    hub->Stop();
}

TEST_F(HubTest, WhileTheLineIsDownEveryRequestIsOfflineAtOnceAndThoseWaitingEndOffline) {
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1");
    Outcomes outcomes;
    hub->Submit(*api, verb::Routes{{{1, 2}, {2, 2}}}, outcomes.Record());
    hub->Submit(*api, verb::ReadEdid{1}, outcomes.Record());
    line.Down();
    Settle();
    EXPECT_EQ(outcomes.told, (std::vector<std::string>{"route 1 2: offline",
                                                       "read the EDID settings of input 1: "
                                                       "offline"}));
    hub->Submit(*api, verb::ReadRoutes{}, outcomes.Record());
    Settle();
    EXPECT_EQ(outcomes.told.back(), "read routes: offline");
    EXPECT_FALSE(hub->Connected());
    EXPECT_EQ(hub->Reason(), "unplugged");
}

TEST_F(HubTest, ALockedOutputIsRoutedByItsOwnerOnlyAndNothingOfAnotherOwnersIsSent) {
    std::vector<std::string> heard;
    Hearer events("events", heard);
    hub->Listen(Audience::kEvents, events);
    const std::unique_ptr<HubClient> page = hub->Join(service::Face::kPage, "10.0.0.7", "10.0.0.7");
    const std::unique_ptr<HubClient> panel =
        hub->Join(service::Face::kVideohub, "10.0.0.7", "10.0.0.7");
    const std::unique_ptr<HubClient> other = hub->Join(service::Face::kApi, "10.0.0.9", "10.0.0.9");
    const std::unique_ptr<HubClient> mqtt = hub->Join(service::Face::kMqtt);
    Outcomes outcomes;
    hub->Submit(*page, verb::Locks{{{1, service::LockAction::kLock}}}, outcomes.Record());
    EXPECT_EQ(hub->GetLocks()[0], "10.0.0.7");
    Settle();
    outcomes.told.clear();
    const std::size_t sent = line.Sent().size();
    // A set that touches the locked output is refused whole, whichever face asks.
    hub->Submit(*other, verb::Routes{{{1, 2}, {2, 2}}}, outcomes.Record());
    hub->Submit(*mqtt, verb::Routes{{{3, 1}, {1, 3}}}, outcomes.Record());
    hub->Submit(*other, verb::Forward{session::Request::Route(0, 0)}, outcomes.Record());
    Settle();
    EXPECT_EQ(outcomes.told, (std::vector<std::string>{"route 1 2: locked", "route 1 3: locked",
                                                       "SW 00 00L: locked"}));
    EXPECT_EQ(line.Sent().size(), sent);
    // The owner, from any face at its address, routes it; others route the other outputs.
    hub->Submit(*panel, verb::Routes{{{1, 4}}}, outcomes.Record());
    line.Answer("S0901L");
    hub->Submit(*other, verb::Routes{{{2, 4}}}, outcomes.Record());
    line.Answer("S0901L");
    Settle();
    EXPECT_EQ(std::vector<std::string>(outcomes.told.end() - 2, outcomes.told.end()),
              (std::vector<std::string>{"route 1 4: done", "route 2 4: done"}));
    EXPECT_EQ(heard, (std::vector<std::string>{"events locks 1 page 10.0.0.7",
                                               "events routes 1 videohub 10.0.0.7",
                                               "events routes 2 api 10.0.0.9"}));
}

TEST_F(HubTest, OnlyTheOwnerUnlocksAnyoneForcesAndALockSurvivesARestart) {
    using service::LockAction;
    const std::unique_ptr<HubClient> owner = hub->Join(service::Face::kApi, "10.0.0.7", "10.0.0.7");
    const std::unique_ptr<HubClient> other = hub->Join(service::Face::kApi, "10.0.0.9", "10.0.0.9");
    Outcomes outcomes;
    hub->Submit(*owner, verb::Locks{{{1, LockAction::kLock}, {2, LockAction::kLock}}},
                outcomes.Record());
    // All or nothing: output 3's lock is not taken either.
    EXPECT_FALSE(hub->Submit(*other,
                             verb::Locks{{{3, LockAction::kLock}, {2, LockAction::kUnlock}}},
                             outcomes.Record()));
    EXPECT_FALSE(hub->Submit(*other, verb::Locks{{{1, LockAction::kLock}}}, outcomes.Record()));
    EXPECT_EQ(hub->GetLocks(), (service::Locks{"10.0.0.7", "10.0.0.7", "", ""}));
    hub->Submit(*other, verb::Locks{{{2, LockAction::kForce}, {4, LockAction::kLock}}},
                outcomes.Record());
    hub->Submit(*owner, verb::Locks{{{1, LockAction::kUnlock}, {3, LockAction::kUnlock}}},
                outcomes.Record());
    Settle();
    EXPECT_EQ(outcomes.told,
              (std::vector<std::string>{"done", "locked: output 2 is locked by 10.0.0.7",
                                        "locked: output 1 is locked by 10.0.0.7", "done", "done"}));
    EXPECT_EQ(hub->GetLocks(), (service::Locks{"", "", "", "10.0.0.9"}));
    EXPECT_EQ(StoreAfterARestart().GetLocks(), (service::Locks{"", "", "", "10.0.0.9"}));
}

TEST_F(HubTest, AfterALockFileThatDidNotReadEveryOutputIsLockedUntilForcedOpen) {
    using service::LockAction;
    hub.reset();
    std::ofstream(Dir() + "/locks.json") << "{\"1\": {\"by\": \"10.0.";
    store = std::make_unique<service::StateStore>(Dir());
    store->Load();
    NewHub(service::HubOptions{"room"});
    const std::string damaged(service::kDamagedLocksOwner);
    EXPECT_EQ(hub->GetLocks(), (service::Locks{damaged, damaged, damaged, damaged}));

    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "10.0.0.7", "10.0.0.7");
    Outcomes outcomes;
    hub->Submit(*api, verb::Routes{{{2, 1}}}, outcomes.Record());
    EXPECT_FALSE(hub->Submit(*api, verb::Locks{{{1, LockAction::kUnlock}}}, outcomes.Record()));
    hub->Submit(*api, verb::Locks{{{1, LockAction::kForce}}}, outcomes.Record());
    Settle();
    EXPECT_EQ(outcomes.told,
              (std::vector<std::string>{"route 2 1: locked",
                                        "locked: output 1 is locked by " + damaged, "done"}));
    EXPECT_EQ(StoreAfterARestart().GetLocks(), (service::Locks{"", damaged, damaged, damaged}));
}

// A lock holds from when it is taken: what another owner queued before it is refused as it
// would go to the line, whichever face queued it, and counted as refused, not done.
TEST_F(HubTest, ALockStopsWhatOtherOwnersQueuedBeforeIt) {
    std::vector<std::string> heard;
    Hearer events("events", heard);
    hub->Listen(Audience::kEvents, events);
    const std::unique_ptr<HubClient> panel =
        hub->Join(service::Face::kVideohub, "10.0.0.9", "10.0.0.9");
    const std::unique_ptr<HubClient> share =
        hub->Join(service::Face::kLine, "10.0.0.9:4000", "10.0.0.9");
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "10.0.0.8", "10.0.0.8");
    const std::unique_ptr<HubClient> owner = hub->Join(service::Face::kApi, "10.0.0.7", "10.0.0.7");
    Outcomes blocks;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(hub->Submit(*panel, verb::RoutesInOrder{{{1, 1 + i % 4}}}, blocks.Record()));
    Outcomes forwarded;
    ASSERT_TRUE(
        hub->Submit(*share, verb::Forward{session::Request::Route(0, 3)}, forwarded.Record()));
    Messages set;
    ASSERT_TRUE(hub->Submit(*api, verb::Routes{{{3, 1}, {4, 1}}}, set.Record()));
    // The panel's first is with the switch; the share's and the set's first wait their turn.
    ASSERT_EQ(line.InFlight(), "SW 00 00L");
    Outcomes locked;
    ASSERT_TRUE(
        hub->Submit(*owner, verb::Locks{{{1, service::LockAction::kLock}}}, locked.Record()));
    line.Answer("S0901L");  // the panel's first, sent before the lock
    EXPECT_EQ(line.InFlight(), "SW 02 00L");
    ASSERT_TRUE(
        hub->Submit(*owner, verb::Locks{{{4, service::LockAction::kLock}}}, locked.Record()));
    line.Answer("S0901L");
    Settle();
    EXPECT_EQ(line.InFlight(), "");
    EXPECT_EQ(std::vector<std::string>(line.Sent().end() - 2, line.Sent().end()),
              (std::vector<std::string>{"SW 00 00L", "SW 02 00L"}));
    std::vector<std::string> expected{"route 1 1: done"};
    for (int i = 1; i < 10; ++i)
        expected.push_back("route 1 " + std::to_string(1 + i % 4) + ": locked");
    EXPECT_EQ(blocks.told, expected);
    EXPECT_EQ(forwarded.told, std::vector<std::string>{"SW 00 03L: locked"});
    EXPECT_EQ(set.told, std::vector<std::string>{
                            "route 3 1: done; route 4 1: output 4 is locked by 10.0.0.7"});
    EXPECT_EQ(heard, (std::vector<std::string>{"events locks 1 api 10.0.0.7",
                                               "events locks 8 api 10.0.0.7",
                                               "events routes 4 api 10.0.0.8"}));
    const std::string metrics = hub->MetricsText();
    EXPECT_NE(metrics.find("\nkorvex_commands_total{kind=\"route\",result=\"done\"} 2\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("\nkorvex_commands_total{kind=\"route\",result=\"locked\"} 11\n"),
              std::string::npos)
        << metrics;
}

// Every request ends within the time-out from when it was taken, its time waiting included,
// and one that ended so is never sent: not behind the reads of a mute switch, not behind its
// own client's requests.
TEST_F(HubTest, ARequestEndsWithinItsTimeEvenWhileItWaitsAndIsNeverSentAfter) {
    NewHub(service::HubOptions{"room", 500ms, 0ms});
    const std::unique_ptr<HubClient> first = hub->Join(service::Face::kApi, "10.0.0.7");
    const std::unique_ptr<HubClient> second = hub->Join(service::Face::kApi, "10.0.0.8");
    Outcomes outcomes;
    hub->Submit(*first, verb::Routes{{{1, 2}}}, outcomes.Record());
    clock.Advance(500ms);
    Settle();
    EXPECT_EQ(outcomes.told, std::vector<std::string>{"route 1 2: timed out"});
    ASSERT_EQ(line.InFlight(), "SR 04 L");  // what the write did, read before anything else
    clock.Advance(100ms);
    hub->Submit(*second, verb::Routes{{{2, 3}}}, outcomes.Record());
    // Three of its own: the first goes to the line, the others wait behind it in the hub.
    for (int input = 1; input <= 3; ++input)
        hub->Submit(*first, verb::Routes{{{3, input}}}, outcomes.Record());
    clock.Advance(499ms);
    Settle();
    EXPECT_EQ(outcomes.told.size(), 1u);
    clock.Advance(1ms);
    Settle();
    EXPECT_EQ(outcomes.told,
              (std::vector<std::string>{"route 1 2: timed out", "route 2 3: timed out",
                                        "route 3 1: timed out", "route 3 2: timed out",
                                        "route 3 3: timed out"}));
    // The switch is back: what ended is not sent.
    const std::size_t sent = line.Sent().size();
    line.Answer("S0400010203L");
    clock.Advance(10s);
    EXPECT_EQ(line.Sent().size(), sent);
    EXPECT_EQ(line.InFlight(), "");
    EXPECT_NE(
        hub->MetricsText().find("\nkorvex_commands_total{kind=\"route\",result=\"timed_out\"} 5\n"),
        std::string::npos);
    // A request of several commands has its time for each, from when the one before was done.
    hub->Submit(*first, verb::Routes{{{1, 1}, {2, 1}}}, outcomes.Record());
    clock.Advance(400ms);
    line.Answer("S0901L");
    clock.Advance(400ms);
    line.Answer("S0901L");
    Settle();
    EXPECT_EQ(outcomes.told.back(), "route 2 1: done");
}

// A stand-in for a switch whose answers are out of step with its commands: it answers every
// write at once with "S0901L", whatever it does, and again 30 ms later with what it did; after
// its first 100 ms it refuses every second write. Its reads are true.
class EchoingSwitch {
public:
    EchoingSwitch(FakeSwitch& line, ManualClock& clock)
        : m_line(line), m_clock(clock), m_start(clock.Now()), m_answered(line.Sent().size()) {}

    // Answers what was sent since it last looked.
    void Serve() {
        while (m_answered < m_line.Sent().size()) {
            const std::string frame = m_line.Sent()[m_answered++];
            if (frame == "SR 04 L") {
                std::string routes = "S04";
                for (const int input : m_routes)
                    routes += "0" + std::to_string(input);
                m_line.Answer(routes + "L");
                continue;
            }
            const bool refuse = m_clock.Now() - m_start >= 100ms && m_late++ % 2 == 0;
            if (!refuse)
                m_routes[static_cast<std::size_t>(frame[4] - '0')] = frame[7] - '0';
            std::unique_ptr<service::Timer>& echo = m_echoes.emplace_back(m_clock.NewTimer());
            echo->After(30ms, [this, refuse] {
                m_line.Answer(refuse ? "S0900L" : "S0901L");
                Serve();
            });
            m_line.Answer("S0901L");
        }
    }

private:
    FakeSwitch& m_line;
    ManualClock& m_clock;
    ManualClock::TimePoint m_start;
    std::size_t m_answered;
    std::array<int, 4> m_routes{0, 1, 2, 3};
    int m_late = 0;
    std::vector<std::unique_ptr<service::Timer>> m_echoes;
};

// After an acknowledgement that answers nothing, a write's own is not believed: it is read
// back, and what the switch did is what the client is told and every face shows.
TEST_F(HubTest, AnAcknowledgementOutOfStepHasTheNextWriteReadBack) {
    std::vector<std::string> heard;
    Hearer events("events", heard);
    hub->Listen(Audience::kEvents, events);
    EchoingSwitch echoing(line, clock);
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "10.0.0.7");
    Outcomes outcomes;
    const std::pair<int, int> routes[] = {{1, 2}, {2, 3}, {3, 1}, {4, 1}};
    for (const auto& [output, input] : routes) {
        hub->Submit(*api, verb::Routes{{{output, input}}}, outcomes.Record());
        echoing.Serve();
        clock.Advance(120ms);
    }
    Settle();
    EXPECT_EQ(outcomes.told, (std::vector<std::string>{"route 1 2: done", "route 2 3: refused",
                                                       "route 3 1: done", "route 4 1: refused"}));
    EXPECT_EQ(hub->Switch().routes, (std::array<std::optional<std::int32_t>, 4>{1, 1, 0, 3}));
    EXPECT_EQ(heard, (std::vector<std::string>{"events routes 1 api 10.0.0.7",
                                               "events routes 4 api 10.0.0.7"}));
}

// A route of an input the switch does not have is no route: nothing changes, no face hears of
// it, and the log says so once a minute however often it comes.
TEST_F(HubTest, ARouteReportOfAnInputTheSwitchCannotHaveIsLoggedAndDropped) {
    std::vector<std::string> heard;
    Hearer videohub("videohub", heard);
    hub->Listen(Audience::kVideohub, videohub);
    testing::internal::CaptureStderr();
    for (const char* report : {"S0107L", "S02FFL", "S04FF010203L"})
        line.Answer(report);
    clock.Advance(60s);
    line.Answer("S0307L");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(heard, std::vector<std::string>{});
    EXPECT_EQ(hub->Switch().routes, (std::array<std::optional<std::int32_t>, 4>{0, 1, 2, 3}));
    EXPECT_NE(log.find("the switch sent \"S0107L\", which it cannot send; dropped\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("S02FFL"), std::string::npos) << log;
    EXPECT_NE(log.find("the switch sent \"S0307L\", which it cannot send; dropped (and 2 more "
                       "not logged)\n"),
              std::string::npos)
        << log;
}

}  // namespace
