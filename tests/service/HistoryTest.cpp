// The history of changes: each route, label, scene and lock that changed, with who made it and
// when, the last 256 of them, newest last, numbered; kept in the state directory across a
// restart, and asked for after an id.
#include <gtest/gtest.h>
#include <json/writer.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "service/hub/History.h"
#include "service/base/Json.h"
#include "tests/service/HubRig.h"

namespace {

// What a request ended in does not matter here: what it changed does.
void Unheeded(const service::Outcome& /*outcome*/) {}

using service::HubClient;
using service::Outcome;

// The history is a member here and the rig a base, so the rig's clock, hub and store exist before
// the history is built on them and outlive it when the test ends.
class HistoryTest : public testing::Test, public HubRig {
protected:
    std::unique_ptr<service::History> history = NewHistory();

    std::unique_ptr<service::History> NewHistory() {
        return std::make_unique<service::History>(clock, *hub, *store);
    }

    // The changes after `since`, each without its time, which is checked for its form and
    // taken out, and without its id unless `ids`.
    Json::Value Changes(std::uint64_t since = 0, bool ids = false) {
        Json::Value changes = service::ParseJson(history->Json(since))["changes"];
        // Each change is edited in place through the reference, so what is returned can be
        // compared whole with a literal list.
        for (Json::Value& change : changes) {
            EXPECT_TRUE(std::regex_match(change["time"].asString(),
                                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
                << change;
            change.removeMember("time");
            if (!ids)
                change.removeMember("id");
        }
        return changes;
    }

    // Starts from the labels the hub has now, so that output 1, at index 0, is the one label that
    // can differ and a call makes at most one change.
    void SetOutputLabel(HubClient& client, const std::string& label) {
        service::Labels labels = hub->GetLabels();
        labels.outputs[0] = label;
        hub->Submit(client, service::verb::Labels{labels}, Unheeded);
    }

    // A file that is not there reads as "", which is how a test sees that nothing has been written
    // yet.
    std::string HistoryFile() const {
        std::ifstream in(Dir() + "/history.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The next start of the service on the same state directory.
    void Restart() {
        // The history goes first: it was built on the hub and the store, and its end writes what
        // is not yet saved. That has to be in the directory before the new history reads it.
        history.reset();
        hub.reset();
        store.reset();
        store = std::make_unique<service::StateStore>(Dir());
        store->Load();
        NewHub(service::HubOptions{"room"});
        history = NewHistory();
    }
};

Json::Value JsonOf(const char* text) {
    return service::ParseJson(text);
}

TEST_F(HistoryTest, EachChangeIsThereWithWhoMadeIt) {
    const std::unique_ptr<HubClient> page = hub->Join(service::Face::kPage, "10.0.0.7", "10.0.0.7");
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1", "127.0.0.1");
    hub->Submit(*page, service::verb::Routes{{{1, 3}, {2, 3}}}, Unheeded);
    // Two routes were asked for, so two answers are needed, one for each output.
    line.Answer("S0901L");
    line.Answer("S0901L");
    // The switch's digits count from 0: 03 is output 4 and 01 is input 2. No command is waiting
    // for an answer here, so the change is put down to the front panel.
    line.Answer("S0301L");  // the front panel: output 4 to input 2
    // A refused route changes nothing and is no change.
    hub->Submit(*api, service::verb::Routes{{{3, 1}}}, Unheeded);
    line.Answer("S0900L");
    service::Labels labels;
    // The arrays count from 0 and the history from 1: index 2 is recorded as input 3, and index 0
    // of the outputs as output 1.
    labels.inputs[2] = "Blu-ray";
    labels.outputs[0] = "Projector";
    hub->Submit(*api, service::verb::Labels{labels}, Unheeded);
    hub->Submit(*api, service::verb::Labels{labels}, Unheeded);  // the same again: nothing changed
    hub->Submit(*api, service::verb::PutScene{"Film", {{1, 2}}}, Unheeded);
    hub->Submit(*api, service::verb::DeleteScene{"Film"}, Unheeded);
    hub->Submit(*page, service::verb::Locks{{{2, service::LockAction::kLock}}}, Unheeded);
    // Another address frees the output by force, so the change is recorded with no holder and
    // under the one who forced it, not the one who held it.
    hub->Submit(*api, service::verb::Locks{{{2, service::LockAction::kForce}}}, Unheeded);
    // The list is compared whole and in order, so an entry for the refused route or for the
    // repeated labels would fail it. One submission of labels gives an entry for each label
    // changed, the input's before the output's.
    EXPECT_EQ(Changes(), JsonOf(R"([
        {"what": "route", "output": 1, "input": 3, "by": "page 10.0.0.7"},
        {"what": "route", "output": 2, "input": 3, "by": "page 10.0.0.7"},
        {"what": "route", "output": 4, "input": 2, "by": "front panel"},
        {"what": "label", "input": 3, "label": "Blu-ray", "by": "api 127.0.0.1"},
        {"what": "label", "output": 1, "label": "Projector", "by": "api 127.0.0.1"},
        {"what": "scene", "scene": "Film", "routes": {"1": 2}, "by": "api 127.0.0.1"},
        {"what": "scene", "scene": "Film", "routes": null, "by": "api 127.0.0.1"},
        {"what": "lock", "output": 2, "holder": "10.0.0.7", "by": "page 10.0.0.7"},
        {"what": "lock", "output": 2, "holder": null, "by": "api 127.0.0.1"}
    ])"));
}

TEST_F(HistoryTest, TheLast256AreKeptNewestLast) {
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1");
    for (int i = 0; i < 300; ++i) {
        service::Labels labels;
        // Each label differs from the one before, since setting the same label again would record
        // nothing.
        labels.outputs[0] = "Screen " + std::to_string(i);
        hub->Submit(*api, service::verb::Labels{labels}, Unheeded);
    }
    const Json::Value changes = Changes();
    ASSERT_EQ(changes.size(), service::kKeptChanges);
    // Of the 300 changes, numbered 0 to 299, the oldest 300 - 256 = 44 are gone, so the first one
    // left is number 44.
    EXPECT_EQ(changes[0]["label"], "Screen 44");
    EXPECT_EQ(changes[changes.size() - 1]["label"], "Screen 299");
}

TEST_F(HistoryTest, IsKeptInTheStateDirectoryAndReadAtTheNextStart) {
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1");
    SetOutputLabel(*api, "Screen");
    hub->Submit(*api, service::verb::Routes{{{2, 4}}}, Unheeded);
    // The route counts as a change only once the switch has accepted it.
    line.Answer("S0901L");
    Settle();
    const Json::Value before = Changes(0, true);
    ASSERT_EQ(before.size(), 2u);
    // A burst of changes is one write, a moment after the first.
    clock.Advance(service::kHistorySaveDelay - std::chrono::milliseconds(1));
    // One millisecond short of the delay there is still no file; the next advance reaches the
    // delay exactly.
    EXPECT_EQ(HistoryFile(), "");
    clock.Advance(std::chrono::milliseconds(1));
    // Both sides are parsed, so the comparison is of content and not of spacing.
    EXPECT_EQ(service::ParseJson(HistoryFile()), service::ParseJson(history->Json()));

    // What came after the last write is written when the history goes.
    SetOutputLabel(*api, "Wall");
    // The clock has not moved since the last label, so the delayed write cannot have saved it;
    // only the end of the old history can.
    Restart();
    const Json::Value after = Changes(0, true);
    ASSERT_EQ(after.size(), 3u);
    // Compared with their ids, which must come back from the file unchanged.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2]["label"], "Wall");
    // Ids go on rising from those kept.
    SetOutputLabel(*api, "Screen");
    // The new change is the fourth, at index 3. It is recorded because "Screen" differs from the
    // "Wall" set last.
    EXPECT_EQ(Changes(0, true)[3]["id"].asUInt64(), after[2]["id"].asUInt64() + 1);
}

TEST_F(HistoryTest, AskedSinceAnIdItHasOnlyTheChangesAfterIt) {
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1");
    for (const char* label : {"One", "Two", "Three"})
        SetOutputLabel(*api, label);
    const Json::Value all = Changes(0, true);
    ASSERT_EQ(all.size(), 3u);
    // The ids are read back from the history, so the test does not depend on the number it starts
    // from.
    const std::uint64_t first = all[0]["id"].asUInt64();
    EXPECT_EQ(Changes(first), JsonOf(R"([
        {"what": "label", "output": 1, "label": "Two", "by": "api 127.0.0.1"},
        {"what": "label", "output": 1, "label": "Three", "by": "api 127.0.0.1"}
    ])"));
    // Asking after the newest id gives an empty list, not an error.
    EXPECT_EQ(Changes(all[2]["id"].asUInt64()), JsonOf("[]"));
    // Only changes with a greater id are given, so 0 can mean all of them as long as no change has
    // the id 0.
    EXPECT_EQ(Changes(0).size(), 3u);
}

// The id comes back through the second argument and the return value is the error, empty when the
// query is taken. The largest id taken is 18446744073709551615, the top of 64 bits; one more is
// refused rather than wrapped to 0. So are a sign, an exponent, trailing letters, an escaped digit
// and a second since.
TEST(HistorySince, IsTheIdOfTheQueryAndAnythingElseIsRefused) {
    const std::pair<const char*, std::uint64_t> taken[] = {
        {"/api/v1/history", 0},
        {"/api/v1/history?", 0},
        {"/api/v1/history?since=0", 0},
        {"/api/v1/history?since=12", 12},
        {"/api/v1/history?page=2&since=18446744073709551615", 18446744073709551615u},
    };
    for (const auto& [target, id] : taken) {
        // Starts at a value no case expects, so a query without since has to set 0 and cannot pass
        // by leaving the variable alone.
        std::uint64_t since = 99;
        EXPECT_EQ(service::HistorySince(target, since), "") << target;
        EXPECT_EQ(since, id) << target;
    }
    for (const char* target :
         {"/api/v1/history?since=", "/api/v1/history?since", "/api/v1/history?since=-1",
          "/api/v1/history?since=1e3", "/api/v1/history?since=%31", "/api/v1/history?since=7x",
          "/api/v1/history?since=18446744073709551616", "/api/v1/history?since=1&since=2"}) {
        std::uint64_t since = 0;
        EXPECT_EQ(service::HistorySince(target, since),
                  "since is the id of a change, once: a number from 0")
            << target;
    }
}

TEST(UtcTime, IsTheSecondInUtc) {
    // 1797503327 seconds are 20804 whole days and 37727 seconds, which is 10:28:47. The 999
    // milliseconds are cut off: rounding would give 48.
    EXPECT_EQ(service::UtcTime(std::chrono::system_clock::from_time_t(1797503327) +
                               std::chrono::milliseconds(999)),
              "2026-12-17T10:28:47Z");
}

}  // namespace
