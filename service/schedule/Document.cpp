/*
 * Converts the timetable to JSON and back. Towards the API, a schedule is joined by its next run,
 * worked out for the given `now`, and its last one. Towards the file, it is joined by its record
 * instead: `handled`, the time up to which its runs are dealt with, and `last`. Reading checks
 * every entry and reports a fault as BadSchedule, so the caller gets either a full timetable or
 * none.
 */
#include "service/schedule/Document.h"

#include <json/writer.h>

#include "edidjson/StrictJson.h"
#include "service/schedule/Planner.h"
#include "service/schedule/TimeText.h"

namespace schedule {
namespace {

Instant ReadUtc(const Json::Value& value, const char* member) {
    if (const std::optional<Instant> instant =
            value.isString() ? UtcOf(value.asString()) : std::nullopt)
        return *instant;
    throw BadSchedule(std::string(member) + ": must be a time as \"YYYY-MM-DDTHH:MM:SSZ\"");
}

Json::Value LastRunJson(const std::optional<LastRun>& last) {
    if (!last)
        return Json::nullValue;
    Json::Value json(Json::objectValue);
    json["time"] = UtcText(last->time);
    json["outcome"] = std::string(OutcomeName(last->outcome));
    json["reason"] = last->reason;
    return json;
}

std::optional<LastRun> ReadLastRun(const Json::Value& value) {
    if (value.isNull())
        return std::nullopt;
    // Three members, with each of the three names checked here or below, leave no room for an
    // unknown one.
    if (!value.isObject() || value.size() != 3 || !value["reason"].isString())
        throw BadSchedule("last: must be {\"time\", \"outcome\", \"reason\"} or null");
    // kDone only fills the field until the loop finds the outcome by its name; without a match the
    // function throws.
    LastRun last{ReadUtc(value["time"], "last.time"), RunOutcome::kDone,
                 value["reason"].asString()};
    const std::string outcome = value["outcome"].isString() ? value["outcome"].asString() : "";
    for (const RunOutcome known : {RunOutcome::kDone, RunOutcome::kRefused, RunOutcome::kMissed}) {
        if (outcome == OutcomeName(known)) {
            last.outcome = known;
            return last;
        }
    }
    throw BadSchedule("last.outcome: must be \"done\", \"refused\" or \"missed\"");
}

// Takes its own copy because it removes the record's members, leaving ReadSchedule just the
// schedule as it was put.
Entry ReadEntry(Json::Value value, const Rules& rules) {
    if (!value.isObject() || !value.isMember("handled"))
        throw BadSchedule("must be a schedule with \"handled\"");
    Entry entry;
    entry.record.handled = ReadUtc(value["handled"], "handled");
    // A missing "last" reads like null, since the writer leaves it out for a schedule that has not
    // run.
    entry.record.last = ReadLastRun(value.get("last", Json::nullValue));
    value.removeMember("handled");
    value.removeMember("last");
    entry.schedule = ReadSchedule(value, rules);
    return entry;
}

}  // namespace

Json::Value ScheduleStatusJson(const Entry& entry, const Zone& zone, Instant now) {
    Json::Value json = ScheduleJson(entry.schedule);
    // This can be a time already past: a run that is due and still within its allowed lateness
    // counts as next.
    const std::optional<Instant> next = NextRun(entry, zone, now);
    json["next"] = next ? Json::Value(zone.Text(*next)) : Json::Value(Json::nullValue);
    json["last"] = LastRunJson(entry.record.last);
    return json;
}

Json::Value SchedulesJson(const Timetable& timetable, const Zone& zone, Instant now) {
    Json::Value json(Json::objectValue);
    json["zone"] = zone.Name();
    // Set before the loop so that an empty timetable still shows an empty object.
    json["schedules"] = Json::Value(Json::objectValue);
    for (const auto& [name, entry] : timetable)
        json["schedules"][name] = ScheduleStatusJson(entry, zone, now);
    return json;
}

std::string SchedulesFileText(const Timetable& timetable) {
    Json::Value json(Json::objectValue);
    for (const auto& [name, entry] : timetable) {
        Json::Value item = ScheduleJson(entry.schedule);
        item["handled"] = UtcText(entry.record.handled);
        if (entry.record.last)
            item["last"] = LastRunJson(entry.record.last);
        json[name] = item;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, json) + "\n";
}

Timetable ReadSchedulesFile(std::string_view text, const Rules& rules) {
    Json::Value json;
    try {
        json = edidjson::ParseStrictJson(text);
    } catch (const edidjson::JsonError& error) {
        throw BadSchedule(error.what());
    }
    if (!json.isObject())
        throw BadSchedule("the schedules must be an object {\"NAME\": {...}, ...}");
    if (json.size() > kMaxSchedules)
        throw BadSchedule("more than " + std::to_string(kMaxSchedules) + " schedules");
    Timetable timetable;
    for (const std::string& name : json.getMemberNames()) {
        // Adds the name to whatever is thrown inside, so a bad time reads: schedule "NAME":
        // handled: must be a time and so on.
        try {
            if (const std::string why = rules.nameProblem(name); !why.empty())
                throw BadSchedule(why);
            timetable.emplace(name, ReadEntry(json[name], rules));
        } catch (const BadSchedule& error) {
            throw BadSchedule("schedule \"" + name + "\": " + error.what());
        }
    }
    return timetable;
}

}  // namespace schedule
