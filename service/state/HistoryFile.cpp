/*
 * Checks a history document change by change and returns a new array of the latest ones, stopping
 * with BadInput at the first fault.
 */
#include "service/state/HistoryFile.h"

#include <cstdint>
#include <string>

#include "service/base/Json.h"

namespace service {

Json::Value ReadHistory(const Json::Value& value) {
    // Indexing by name needs an object, so any other value is replaced by null and fails the array
    // test.
    const Json::Value& changes = value.isObject() ? value["changes"] : Json::Value::nullSingleton();
    if (!changes.isArray() || value.size() != 1)
        throw BadInput("the history must be an object {\"changes\": [...]}");
    Json::Value kept(Json::arrayValue);
    std::uint64_t last = 0;
    // With 300 changes this is 300 - 256 = 44: changes 1 to 44 are checked but not kept.
    const Json::ArrayIndex first =
        changes.size() > kKeptChanges ? changes.size() - kKeptChanges : 0;
    for (Json::ArrayIndex i = 0; i < changes.size(); ++i) {
        const Json::Value& change = changes[i];
        const std::string at = "change " + std::to_string(i + 1);
        if (!change.isObject() || !change["id"].isUInt64() || !change["time"].isString() ||
            !change["what"].isString() || !change["by"].isString())
            throw BadInput(at + ": a change has an \"id\", a \"time\", \"what\" and \"by\"");
        // `last` starts at 0, so an id of 0 is refused as well as a repeated one.
        if (change["id"].asUInt64() <= last)
            throw BadInput(at + ": the ids do not rise");
        last = change["id"].asUInt64();
        if (i >= first)
            kept.append(change);
    }
    return kept;
}

}  // namespace service
