// Where the switch stands on the broker and how Home Assistant is told of it: ids that stay as
// they were for the default prefix and differ for every other, scene ids that two names never
// share, and documents with what Home Assistant's schemas ask of each kind of entity.
#include <gtest/gtest.h>
#include <json/value.h>

#include <map>
#include <set>

#include "service/mqtt/Discovery.h"
#include "service/base/Json.h"

namespace {

using service::MqttTopics;

struct IdCase {
    std::string prefix;
    std::string node;
    std::string client;
    std::string config;  // the first output's discovery topic
};

TEST(Discovery, IdsKeepTheDefaultPrefixsFormAndCarryEveryOther) {
    const IdCase cases[] = {
        {"korvex", "korvex_room-12", "korvexd-room-12",
         "homeassistant/select/korvex_room-12/output_1/config"},
        {"building/a", "korvex_building_a_room-12", "korvexd-building_a-room-12",
         "homeassistant/select/korvex_building_a_room-12/output_1/config"},
        {"korvex-b", "korvex_korvex-b_room-12", "korvexd-korvex-b-room-12",
         "homeassistant/select/korvex_korvex-b_room-12/output_1/config"},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.prefix);
        MqttTopics topics;
        topics.prefix = c.prefix;
        topics.name = "room-12";
        EXPECT_EQ(topics.NodeId(), c.node);
        EXPECT_EQ(topics.ClientId(), c.client);
        EXPECT_EQ(topics.ConfigTopic("select", "output_1"), c.config);
        EXPECT_EQ(topics.Base(), c.prefix + "/room-12/");
        const auto documents = service::DiscoveryDocuments(topics, {}, {});
        const Json::Value select = service::ParseJson(documents.front().second);
        EXPECT_EQ(select["unique_id"].asString(), c.node + "_output_1");
    }
}

TEST(Discovery, TwoScenesNeverShareAnId) {
    const std::map<std::string, std::string> ids = {
        {"Film", "Film"},
        {"film", "film"},
        {"Movie night", "Movie_20night"},
        {"Movie_night", "Movie_5Fnight"},
        {"Vortrag-1", "Vortrag-1"},
        {"Caf\xC3\xA9", "Caf_C3_A9"},
        {"a.b", "a_2Eb"},
    };
    std::set<std::string> seen;
    for (const auto& [name, id] : ids) {
        EXPECT_EQ(service::SceneObjectId(name), id) << name;
        EXPECT_TRUE(seen.insert(service::SceneObjectId(name)).second) << name;
    }
}

// What Home Assistant's schema of each kind requires, and the entity id it is asked for: lower
// case letters, digits and "_" after the kind, so that it is taken as it stands.
TEST(Discovery, EveryDocumentHasWhatItsKindRequires) {
    MqttTopics topics;
    topics.name = "Room-12";
    topics.pageUrl = "https://av.example/";
    service::Scenes scenes{{"Film", {{1, 1}}}, {"Movie night", {{2, 3}}}};
    const std::map<std::string, std::vector<const char*>> required = {
        {"select", {"command_topic", "options", "state_topic"}},
        {"scene", {"command_topic", "payload_on"}},
        {"button", {"command_topic"}},
        {"lock",
         {"command_topic", "state_topic", "payload_lock", "payload_unlock", "state_locked",
          "state_unlocked"}},
        {"binary_sensor", {"state_topic", "payload_on", "payload_off"}},
    };
    std::set<std::string> uniqueIds;
    std::map<std::string, int> kinds;
    for (const auto& [topic, payload] : service::DiscoveryDocuments(topics, {}, scenes)) {
        SCOPED_TRACE(topic);
        const std::string kind = topic.substr(14, topic.find('/', 14) - 14);
        ++kinds[kind];
        const Json::Value document = service::ParseJson(payload);
        ASSERT_TRUE(document.isObject());
        for (const char* key : required.at(kind))
            EXPECT_TRUE(document.isMember(key)) << key;
        EXPECT_TRUE(uniqueIds.insert(document["unique_id"].asString()).second);
        const std::string entity = document["default_entity_id"].asString();
        EXPECT_TRUE(entity.starts_with(kind + ".korvex_room_12_")) << entity;
        EXPECT_EQ(
            entity.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_", kind.size() + 1),
            std::string::npos)
            << entity;
        if (document.isMember("entity_category")) {
            EXPECT_EQ(document["entity_category"].asString(), "diagnostic");
        }
        EXPECT_EQ(document["device"]["configuration_url"].asString(), "https://av.example/");
        EXPECT_EQ(document["origin"]["name"].asString(), "korvexd");
    }
    EXPECT_EQ(kinds,
              (std::map<std::string, int>{
                  {"binary_sensor", 1}, {"button", 1}, {"lock", 4}, {"scene", 2}, {"select", 5}}));
}

}  // namespace
