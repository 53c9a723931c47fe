/*
 * Turns a JSON object of outputs and inputs into a RouteSet and back, throwing BadInput at the
 * first fault, so a caller gets a whole set or none.
 */
#include "service/RouteSet.h"

#include "service/Json.h"

namespace service {
namespace {

// A key "1".."4"; 0 for anything else.
int PortKey(const std::string& key) {
    // The length test refuses "03" and "12", so no two keys can name one output.
    return key.size() == 1 && key[0] >= '1' && key[0] <= '4' ? key[0] - '0' : 0;
}

}  // namespace

RouteSet ReadRouteSet(const Json::Value& value) {
    if (!value.isObject())
        throw BadInput("the routes must be an object {\"OUTPUT\": INPUT, ...}");
    RouteSet routes;
    for (const std::string& key : value.getMemberNames()) {
        const int output = PortKey(key);
        if (output == 0)
            throw BadInput("output \"" + key + "\" is not 1 to 4");
        const Json::Value& input = value[key];
        // isInt goes first: asInt alone would turn true into 1.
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
    // Made an object at once, so an empty set gives {} rather than null.
    Json::Value json(Json::objectValue);
    for (const auto& [output, input] : routes)
        json[std::to_string(output)] = input;
    return json;
}

}  // namespace service
