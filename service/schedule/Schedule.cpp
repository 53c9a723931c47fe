/*
 * Reads a schedule's JSON document into a Schedule and writes it back. ReadSchedule checks the
 * form member by member and stops at the first fault with a BadSchedule; the rules for scene names
 * and routes come from the caller through Rules. ReadNewSchedule runs it first, then adds the
 * checks that depend on the present moment, which a stored document may come to fail without being
 * malformed. ScheduleJson writes members that ReadSchedule knows, defaults included.
 */
#include "service/schedule/Schedule.h"

#include <json/writer.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "service/schedule/TimeText.h"

namespace schedule {
namespace {

// A name's place here is its bit in Schedule::days, which RunsOn reads the same way, so the order
// must stay Monday first.
constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// A member's value as a message shows it, cut short: a document is up to 64 KiB.
std::string Quoted(const Json::Value& value) {
    std::string text = Compact(value);
    if (text.size() <= 60)
        return text;
    // 57 bytes and the dots make 60. A byte 10xxxxxx continues a UTF-8 character, so a two-byte
    // letter at 56 and 57 moves the cut back to 56 and is left out whole.
    std::size_t cut = 57;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "...";
}

// A missing member arrives as null and is answered with "give a time"; a text that fails, such as
// "7:30", is quoted back.
std::chrono::minutes ReadAt(const Json::Value& value) {
    if (const std::optional<std::chrono::minutes> at =
            value.isString() ? TimeOfDayOf(value.asString()) : std::nullopt)
        return *at;
    throw BadSchedule("at: " + (value.isString() ? Quoted(value) + " is not" : "give") +
                      " a time 00:00 to 23:59 as \"HH:MM\"");
}

std::uint8_t ReadDays(const Json::Value& value) {
    if (!value.isArray() || value.empty())
        throw BadSchedule("days: must be a list of one or more of \"mon\" to \"sun\"");
    std::uint8_t days = 0;
    for (const Json::Value& day : value) {
        const auto* known =
            day.isString() ? std::find(kDays.begin(), kDays.end(), day.asString()) : kDays.end();
        if (known == kDays.end())
            throw BadSchedule("days: " + Quoted(day) +
                              " is not a day: mon, tue, wed, thu, fri, sat or sun");
        // "wed" is at place 2 and sets 1 << 2 = 4; "mon" and "wed" together give 5.
        const auto bit = static_cast<std::uint8_t>(1U << (known - kDays.begin()));
        if ((days & bit) != 0)
            throw BadSchedule("days: " + Quoted(day) + " is given twice");
        days |= bit;
    }
    return days;
}

date::year_month_day ReadDate(const Json::Value& value) {
    if (const std::optional<date::year_month_day> day =
            value.isString() ? DayOf(value.asString()) : std::nullopt)
        return *day;
    throw BadSchedule("date: " + (value.isString() ? Quoted(value) + " is not" : "give") +
                      " a date as \"YYYY-MM-DD\"");
}

std::chrono::minutes ReadLate(const Json::Value& value) {
    // isInt goes first: it turns away texts, fractions and numbers beyond an int, which asInt
    // would throw on or truncate.
    if (!value.isInt() || value.asInt() < 0 || value.asInt() > kMaxLate.count())
        throw BadSchedule("late: must be a whole number of minutes 0 to " +
                          std::to_string(kMaxLate.count()) + ", not " + Quoted(value));
    return std::chrono::minutes(value.asInt());
}

// "scene, routes: ..." for a pair of which exactly one is given.
void OneOf(const Json::Value& value, const char* first, const char* second, const char* what) {
    // Presence counts, not content: a member given as null is there, and is left to its own
    // reader.
    const bool a = value.isMember(first);
    const bool b = value.isMember(second);
    if (a == b)
        throw BadSchedule(std::string(first) + ", " + second + ": give " +
                          (a ? "only one of them" : "one of them: ") + (a ? "" : what));
}

}  // namespace

Schedule ReadSchedule(const Json::Value& value, const Rules& rules) {
    if (!value.isObject())
        throw BadSchedule(
            "a schedule must be an object {\"at\": \"HH:MM\", \"days\": [...] or \"date\": "
            "\"YYYY-MM-DD\", \"scene\": NAME or \"routes\": {...}}");
    // Unknown members are refused, so a misspelt "enable" is reported instead of leaving the
    // default in force.
    for (const std::string& member : value.getMemberNames()) {
        static constexpr std::array<std::string_view, 7> kMembers = {
            "at", "days", "date", "scene", "routes", "enabled", "late"};
        if (std::find(kMembers.begin(), kMembers.end(), member) == kMembers.end())
            throw BadSchedule("\"" + member +
                              "\": a schedule has \"at\", \"days\" or \"date\", \"scene\" or "
                              "\"routes\", \"enabled\" and \"late\"");
    }
    Schedule schedule;
    schedule.at = ReadAt(value["at"]);
    OneOf(value, "days", "date", "the days of the week or a date");
    if (value.isMember("days"))
        schedule.days = ReadDays(value["days"]);
    else
        schedule.once = ReadDate(value["date"]);
    OneOf(value, "scene", "routes", "a scene's name or the routes");
    if (value.isMember("scene")) {
        const Json::Value& scene = value["scene"];
        if (!scene.isString() || !rules.nameProblem(scene.asString()).empty())
            throw BadSchedule("scene: " + Quoted(scene) + " cannot name a scene");
        schedule.action = scene.asString();
    } else {
        // readRoutes throws a plain runtime_error; it becomes a BadSchedule so that callers have
        // one type to catch and the message names the member.
        try {
            schedule.action = rules.readRoutes(value["routes"]);
        } catch (const std::runtime_error& error) {
            throw BadSchedule(std::string("routes: ") + error.what());
        }
    }
    if (value.isMember("enabled")) {
        if (!value["enabled"].isBool())
            throw BadSchedule("enabled: must be true or false");
        schedule.enabled = value["enabled"].asBool();
    }
    if (value.isMember("late"))
        schedule.late = ReadLate(value["late"]);
    return schedule;
}

Schedule ReadNewSchedule(const Json::Value& value, const Rules& rules, const PutContext& context) {
    Schedule schedule = ReadSchedule(value, rules);
    if (schedule.once) {
        // A run due exactly now counts as passed, in step with PutSchedule, which records runs up
        // to now as handled. For a day before today the message gives the date alone; for today it
        // adds the time, as in "2027-01-15 07:30 has passed".
        const date::local_days day{*schedule.once};
        // A one-off whose moment is gone would be kept and never run.
        if (context.zone.FirstReaching(day + schedule.at) <= context.instant)
            throw BadSchedule("date: " + date::format("%F", day) +
                              (day < context.zone.Day(context.instant)
                                   ? std::string()
                                   : " " + date::format("%R", day + schedule.at)) +
                              " has passed");
    }
    if (const auto* scene = std::get_if<std::string>(&schedule.action);
        scene && !context.sceneExists(*scene))
        throw BadSchedule("scene: there is no scene \"" + *scene + "\"");
    return schedule;
}

Json::Value ScheduleJson(const Schedule& schedule) {
    Json::Value json(Json::objectValue);
    // `at` is put on the epoch's midnight to be printed: 450 minutes become "07:30".
    json["at"] = date::format("%R", date::local_seconds(schedule.at));
    if (schedule.once) {
        json["date"] = date::format("%F", date::local_days(*schedule.once));
    } else {
        json["days"] = Json::Value(Json::arrayValue);
        // Days come out Monday first, whatever order they were given in.
        for (std::size_t i = 0; i < kDays.size(); ++i)
            if ((schedule.days & (1U << i)) != 0)
                json["days"].append(std::string(kDays[i]));
    }
    if (const auto* scene = std::get_if<std::string>(&schedule.action)) {
        json["scene"] = *scene;
    } else {
        // Made an object at once, so that empty routes are written as {} and not null.
        Json::Value& routes = json["routes"] = Json::Value(Json::objectValue);
        for (const auto& [output, input] : std::get<Routes>(schedule.action))
            routes[std::to_string(output)] = input;
    }
    json["enabled"] = schedule.enabled;
    json["late"] = static_cast<Json::Int>(schedule.late.count());
    return json;
}

}  // namespace schedule
