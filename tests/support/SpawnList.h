// The argument and environment lists posix_spawn takes, over strings the caller keeps.
#pragma once

#include <string>
#include <vector>

// Pointers into `strings`, ended by a null pointer; valid while `strings` is left as it is.
inline std::vector<char*> SpawnList(std::vector<std::string>& strings) {
    std::vector<char*> list;
    list.reserve(strings.size() + 1);
    for (std::string& text : strings)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}
