/*
 * Turns the routes of the selected outputs into a JSON object keyed by output number, adding one
 * to the zero-based indices: routes[0] holding 2 becomes "1": 3.
 */
#include "edidjson/RoutesJson.h"

#include <string>

namespace edidjson {

Json::Value RoutesJson(const Routes& routes, std::uint8_t outputs) {
    Json::Value json(Json::objectValue);
    for (std::size_t output = 0; output < routes.size(); ++output) {
        if ((outputs & (1u << output)) == 0)
            continue;
        const std::optional<std::int32_t>& input = routes[output];
        json[std::to_string(output + 1)] = input ? Json::Value(*input + 1) : Json::Value();
    }
    return json;
}

}  // namespace edidjson
