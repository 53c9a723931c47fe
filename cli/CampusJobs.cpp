// fleet and group: every room on the broker at once, read from what the broker holds, and one
// command to every room of a group, with who did it.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "cli/Broker.h"
#include "cli/Failure.h"
#include "cli/Fleet.h"
#include "cli/Jobs.h"
#include "cli/Output.h"
#include "edidjson/SettingsJson.h"
#include "edidjson/StrictJson.h"

namespace cli {
namespace {

// The one thing the signal handler touches: volatile sig_atomic_t is a type that a handler may
// write while the main code reads it.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int /*signal*/) {
    g_interrupted = 1;
}

// A name of a topic level as korvexd takes names: letters, digits, "-" and "_".
bool ValidGroupName(const std::string& name) {
    // Besides its length, the name is limited to characters that leave out "/", "+" and "#", so it
    // stays a single topic level and can never act as a wildcard.
    if (name.empty() || name.size() > 64)
        return false;
    for (const char ch : name) {
        // The cast matters: isalnum is undefined for a negative char, which bytes above 127 are
        // where char is signed.
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_')
            return false;
    }
    return true;
}

// Subscribes to everything under the prefix and takes what the broker holds there. The broker
// hands the retained messages over first: a message of our own, published after the
// subscription, comes after the last of them. What comes after it goes to `after`.
void ReadFleet(Broker& broker, Fleet& fleet, const Invocation& invocation,
               const std::function<void(const BrokerMessage&)>& after) {
    // For the prefix korvex this gives something like korvex/korvexctl-4211-83017.end/fleet. The
    // client id keeps another korvexctl's marker from ending this read.
    const std::string marker = invocation.prefix + "/" + broker.ClientId() + ".end/fleet";
    // Shared rather than local, because the lambda stays in the broker as its receiver after this
    // function has returned. `fleet` is held by reference and must live for as long as the broker
    // is stepped.
    auto ended = std::make_shared<bool>(false);
    broker.Receive([&fleet, after, marker, ended](const BrokerMessage& message) {
        if (message.topic == marker)
            *ended = true;
        else if (!*ended)
            fleet.Take(message.topic, message.payload);
        else
            after(message);
    });
    // The receiver is already in place here, since retained messages can arrive while Subscribe
    // still waits for its confirmation. Publishing the marker before subscribing would lose it: it
    // is not retained.
    broker.Subscribe(invocation.prefix + "/#");
    broker.Publish(marker, "end");
    const auto deadline = Broker::Clock::now() + std::chrono::milliseconds(invocation.timeoutMs);
    if (!broker.Run([ended] { return *ended; }, deadline))
        throw Failure(kExitPort, "the broker did not hand over what it holds within " +
                                     std::to_string(invocation.timeoutMs) + " ms");
}

// Builds and checks the whole payload without a connection. A scene goes out as its bare name, the
// other two as a JSON object keyed by output: "routes 1 3 2 3" becomes {"1":3,"2":3}.
std::string GroupPayload(const std::string& verb, const Operands& arguments) {
    if (verb == "scene") {
        if (arguments.size() != 1 || arguments[0].empty())
            throw Failure(kExitUsage, "scene takes one scene name", UsageHint::kCommand);
        return arguments[0];
    }
    if (verb != "routes" && verb != "locks")
        throw Failure(kExitUsage, "unknown group command '" + verb + "': scene, routes or locks",
                      UsageHint::kCommand);
    if (arguments.empty() || arguments.size() % 2 != 0)
        throw Failure(
            kExitUsage,
            verb == "routes" ? "routes takes OUT IN pairs" : "locks takes OUT ACTION pairs",
            UsageHint::kCommand);
    Json::Value payload(Json::objectValue);
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        // The key is the parsed number written out again, so the check for duplicates compares
        // numbers and not the way they were typed.
        const std::string output = std::to_string(ParseNumber(arguments[i], "OUT"));
        if (payload.isMember(output))
            throw Failure(kExitUsage, "output " + output + " is named twice", UsageHint::kCommand);
        const std::string& value = arguments[i + 1];
        if (verb == "routes") {
            payload[output] = ParseNumber(value, "IN");
        } else if (value == "lock" || value == "unlock" || value == "force") {
            payload[output] = value;
        } else {
            throw Failure(kExitUsage, "ACTION must be lock, unlock or force, not '" + value + "'",
                          UsageHint::kCommand);
        }
    }
    return edidjson::CompactJson(payload);
}

struct Answer {
    std::string outcome;  // "done", "refused", "offline", "failed"; "" while none has come
    std::string reason;
};

}  // namespace

void RunFleet(const Invocation& invocation, const Operands& /*operands*/) {
    Broker broker(invocation);
    Fleet fleet(invocation.prefix);
    // Gets only what arrives after the end marker, so the retained state is not printed as
    // changes. Without --watch such a message still updates the fleet, and the table shows it.
    const auto print = [&](const BrokerMessage& message) {
        const Room* room = fleet.Take(message.topic, message.payload);
        if (room == nullptr || !invocation.watch)
            return;
        if (invocation.json)
            std::printf("%s\n", edidjson::CompactJson(RoomJson(*room)).c_str());
        else
            std::fputs(RoomLine(*room).c_str(), stdout);
        // Output to a pipe is buffered in blocks; without the flush a reader would see changes
        // late.
        std::fflush(stdout);
    };
    ReadFleet(broker, fleet, invocation, print);
    const std::vector<const Room*> rooms = fleet.Sorted();
    if (invocation.json) {
        Json::Value list(Json::arrayValue);
        for (const Room* room : rooms)
            list.append(RoomJson(*room));
        Json::Value document(Json::objectValue);
        document["rooms"] = list;
        std::printf("%s\n", edidjson::CompactJson(document).c_str());
    } else {
        std::fputs(FleetTable(rooms).c_str(), stdout);
    }
    if (!invocation.watch)
        return;
    std::fflush(stdout);
    // Installed only after the list is out: until then an interrupt has its default effect and
    // ends the program.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    // The deadline never passes, so this returns on a signal or throws when the connection is
    // lost. Step waits at most 100 ms at a time, so the flag is noticed soon.
    broker.Run([] { return g_interrupted != 0; }, Broker::Clock::time_point::max());
}

void RunGroup(const Invocation& invocation, const Operands& operands) {
    // Reading two operands unchecked, and skipping two below, relies on the command table's
    // minimum of 3 for group.
    const std::string& group = operands[0];
    const std::string& verb = operands[1];
    if (!ValidGroupName(group))
        throw Failure(kExitUsage,
                      "a group's name is 1 to 64 letters, digits, '-' or '_', not '" + group + "'",
                      UsageHint::kCommand);
    // Comes before the Broker, so a mistyped command fails without connecting.
    const std::string payload = GroupPayload(verb, Operands(operands.begin() + 2, operands.end()));

    Broker broker(invocation);
    Fleet fleet(invocation.prefix);
    std::map<std::string, Answer> answers;
    std::size_t waiting = 0;
    const std::string resultTail = "/result";
    // Receives what comes after the end marker. Retained results are skipped because they belong
    // to earlier commands. With the default prefixes our own command comes back here too, and is
    // passed over because it ends in "/set".
    const auto take = [&](const BrokerMessage& message) {
        const std::string& topic = message.topic;
        if (message.retained || !topic.starts_with(invocation.prefix + "/") ||
            !topic.ends_with(resultTail))
            return;
        // Cuts out what stands between the prefix and the tail: korvex/room12/result has 20
        // characters, and 20 - 6 - 1 - 7 leaves the 6 of "room12".
        const std::string name =
            topic.substr(invocation.prefix.size() + 1,
                         topic.size() - invocation.prefix.size() - 1 - resultTail.size());
        Json::Value result;
        try {
            result = edidjson::ParseStrictJson(message.payload);
        } catch (const edidjson::JsonError&) {
            // Anyone may publish under the prefix, so a payload that does not parse is ignored
            // rather than ending the command.
            return;
        }
        // isObject has to be tested first, as looking up a member by name in an array or a string
        // is an error in JsonCpp.
        if (!result.isObject() || result["group"] != group || result["command"] != verb ||
            !result["outcome"].isString())
            return;
        Answer& answer = answers[name];
        // Only a room's first answer counts; a later one replaces the text without counting again.
        // `waiting` is unsigned and still 0 while ReadFleet runs, so the test also keeps it from
        // wrapping around.
        if (answer.outcome.empty() && waiting > 0)
            --waiting;
        answer.outcome = result["outcome"].asString();
        answer.reason = result["reason"].isString() ? result["reason"].asString() : "";
    };
    ReadFleet(broker, fleet, invocation, take);
    for (const auto& [name, room] : fleet.Rooms()) {
        // The bare lookup is deliberate: it adds the member with an empty Answer, which is
        // reported as "silent" if nothing comes. The names have to equal those `take` cuts from
        // the topics.
        if (room.InGroup(group))
            answers[name];
    }
    if (answers.empty())
        throw Failure(kExitSwitch, "no room under " + invocation.prefix + " is in the group " +
                                       group + " (none lists it in its info)");
    if (!broker.SpeaksMqtt5())
        std::fprintf(stderr,
                     "korvexctl: the broker speaks MQTT 3.1.1 only: the command carries no "
                     "expiry\n");

    // Set before publishing, because Publish itself steps the connection while it waits for the
    // broker, and rooms may answer during that wait.
    waiting = answers.size();
    broker.Publish(invocation.groupPrefix + "/" + group + "/" + verb + "/set", payload,
                   invocation.expirySeconds);
    // The result is not needed: rooms that missed the deadline are known by their empty outcome.
    broker.Run([&] { return waiting == 0; },
               Broker::Clock::now() + std::chrono::seconds(invocation.waitSeconds));

    Result result{{}, Json::Value(Json::objectValue)};
    result.json["group"] = group;
    result.json["command"] = verb;
    // A reference into result.json, so the rows written through it below land in the document that
    // is printed.
    Json::Value& rooms = result.json["rooms"] = Json::Value(Json::objectValue);
    std::size_t done = 0;
    for (const auto& [name, answer] : answers) {
        const std::string outcome = answer.outcome.empty() ? "silent" : answer.outcome;
        done += outcome == "done";
        rooms[name]["outcome"] = outcome;
        // A missing reason is null in the JSON, not an empty string.
        rooms[name]["reason"] = answer.reason.empty() ? Json::Value() : Json::Value(answer.reason);
        result.plain +=
            name + "  " +
            (answer.outcome.empty()
                 ? "did not answer within " + std::to_string(invocation.waitSeconds) + " s"
                 : outcome + (answer.reason.empty() ? "" : ": " + answer.reason)) +
            "\n";
    }
    // Printed before the check, so the list of rooms appears even when the command fails. With one
    // room done, one refused and one silent, the failure then says "2 of 3 rooms did not do it".
    Print(result, invocation.json);
    if (done != answers.size())
        throw Failure(kExitSwitch, std::to_string(answers.size() - done) + " of " +
                                       std::to_string(answers.size()) + " rooms did not do it");
}

}  // namespace cli
