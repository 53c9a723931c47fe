/*
 * Keeps icons and strings in two separate maps, so an icon and a string may share an id. Each map
 * is created on first use, which lets registration work even during static initialisation.
 * Registering an id again replaces its entry.
 */
#include "framework/Resources.h"

#include <map>

namespace fw {
namespace {

std::map<int, QIcon>& Icons() {
    static std::map<int, QIcon> icons;
    return icons;
}

std::map<int, std::string>& Strings() {
    static std::map<int, std::string> strings;
    return strings;
}

}  // namespace

void RegisterIcon(int id, const QIcon& icon) {
    Icons()[id] = icon;
}

QIcon LoadIcon(int id) {
    const auto it = Icons().find(id);
    return it != Icons().end() ? it->second : QIcon();
}

void RegisterString(int id, std::string text) {
    Strings()[id] = std::move(text);
}

std::string LoadString(int id) {
    const auto it = Strings().find(id);
    return it != Strings().end() ? it->second : std::string();
}

}  // namespace fw
