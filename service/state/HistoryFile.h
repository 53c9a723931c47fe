// What a history file holds: the last changes, each with its id, ids rising. Read by the state
// store at start; written by the history.
#pragma once

#include <json/value.h>

#include <cstddef>

namespace service {

inline constexpr std::size_t kKeptChanges = 256;

// The changes of a history file ({"changes": [...]}, each with its id, ids rising), the last
// kKeptChanges of them; throws BadInput for anything else.
Json::Value ReadHistory(const Json::Value& value);

}  // namespace service
