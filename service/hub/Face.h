// The faces a client of the hub comes through, as /metrics counts them: an HTTP connection is
// "api" or "page" by the requests it carries, "events" once it streams them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace service {

// kGroup: the commands of one group of rooms on the broker, a client of its own per group.
enum class Face { kApi, kPage, kEvents, kLine, kVideohub, kMqtt, kGroup };

inline constexpr std::array<std::string_view, 7> kFaceNames{"api",      "page", "events", "line",
                                                            "videohub", "mqtt", "group"};

constexpr std::string_view FaceName(Face face) {
    return kFaceNames[static_cast<std::size_t>(face)];
}

}  // namespace service
