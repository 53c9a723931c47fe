// A set of routes as requests and scenes carry it: outputs 1..4 to inputs 1..4.
#pragma once

#include <json/value.h>

#include <map>

namespace service {

using RouteSet = std::map<int, int>;

// {"1":3,"2":3}: at least one output, each 1..4 as a string key, each input a whole number 1..4.
// Throws BadInput naming the member at fault.
RouteSet ReadRouteSet(const Json::Value& value);
Json::Value RouteSetJson(const RouteSet& routes);

}  // namespace service
