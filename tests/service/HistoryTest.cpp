// The history of changes: each route, label, scene and lock that changed, with who made it and
// when, the last 256 of them, newest last.
#include <gtest/gtest.h>
#include <json/writer.h>

#include <regex>
#include <string>

#include "service/History.h"
#include "service/Json.h"
#include "tests/service/HubRig.h"

namespace {

// What a request ended in does not matter here: what it changed does.
void Unheeded(const service::Outcome& /*outcome*/) {}

using service::HubClient;
using service::Outcome;

class HistoryTest : public testing::Test, public HubRig {
protected:
    service::History history{*hub};

    // The changes, each without its time, which is checked for its form and taken out.
    Json::Value Changes() {
        Json::Value changes = service::ParseJson(history.Json())["changes"];
        for (Json::Value& change : changes) {
            EXPECT_TRUE(std::regex_match(change["time"].asString(),
                                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
                << change;
            change.removeMember("time");
        }
        return changes;
    }
};

Json::Value JsonOf(const char* text) {
    return service::ParseJson(text);
}

TEST_F(HistoryTest, EachChangeIsThereWithWhoMadeIt) {
    const std::unique_ptr<HubClient> page = hub->Join(service::Face::kPage, "10.0.0.7", "10.0.0.7");
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1", "127.0.0.1");
    hub->Submit(*page, service::verb::Routes{{{1, 3}, {2, 3}}}, Unheeded);
    line.Answer("S0901L");
    line.Answer("S0901L");
    line.Answer("S0301L");  // the front panel: output 4 to input 2
    // A refused route changes nothing and is no change.
    hub->Submit(*api, service::verb::Routes{{{3, 1}}}, Unheeded);
    line.Answer("S0900L");
    service::Labels labels;
    labels.inputs[2] = "Blu-ray";
    labels.outputs[0] = "Projector";
    hub->Submit(*api, service::verb::Labels{labels}, Unheeded);
    hub->Submit(*api, service::verb::Labels{labels}, Unheeded);  // the same again: nothing changed
    hub->Submit(*api, service::verb::PutScene{"Film", {{1, 2}}}, Unheeded);
    hub->Submit(*api, service::verb::DeleteScene{"Film"}, Unheeded);
    hub->Submit(*page, service::verb::Locks{{{2, service::LockAction::kLock}}}, Unheeded);
    hub->Submit(*api, service::verb::Locks{{{2, service::LockAction::kForce}}}, Unheeded);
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
        labels.outputs[0] = "Screen " + std::to_string(i);
        hub->Submit(*api, service::verb::Labels{labels}, Unheeded);
    }
    const Json::Value changes = Changes();
    ASSERT_EQ(changes.size(), service::kKeptChanges);
    EXPECT_EQ(changes[0]["label"], "Screen 44");
    EXPECT_EQ(changes[changes.size() - 1]["label"], "Screen 299");
}

TEST(UtcTime, IsTheSecondInUtc) {
    EXPECT_EQ(service::UtcTime(std::chrono::system_clock::from_time_t(1797503327) +
                               std::chrono::milliseconds(999)),
              "2026-12-17T10:28:47Z");
}

}  // namespace
