/*
 * Converts routes between JSON and a map of output to input, refusing the whole set at its first
 * bad member.
 */
#include "service/state/RouteSet.h"

#include "protocol/Digits.h"
#include "service/base/Json.h"

namespace service {

RouteSet ReadRouteSet(const Json::Value& value) {
    if (!value.isObject())
        throw BadInput("the routes must be an object {\"OUTPUT\": INPUT, ...}");
    RouteSet routes;
    for (const std::string& key : value.getMemberNames()) {
        const int output = PortNumberOf(key);
        if (output == 0)
            throw BadInput("output \"" + key + "\" is not 1 to 4");
        const Json::Value& input = value[key];
        // The type is tested before the value is converted, as asInt throws an error of its own on
        // a string. {"1":9} gives "output 1: the input must be a whole number 1 to 4, not 9".
        if (!input.isInt() || input.asInt() < 1 || input.asInt() > 4)
            throw BadInput("output " + key + ": the input must be a whole number 1 to 4, not " +
                           CompactJson(input));
        routes[output] = input.asInt();
    }
    if (routes.empty())
        throw BadInput("no route given: {\"OUTPUT\": INPUT, ...}");
    return routes;
}

Json::Value RouteSetJson(const RouteSet& routes) {
    Json::Value json(Json::objectValue);
    for (const auto& [output, input] : routes)
        json[std::to_string(output)] = input;
    return json;
}

}  // namespace service
