// Icons and strings by resource id, registered by the program at start-up.
#pragma once

#include <QIcon>
#include <string>

namespace fw {

void RegisterIcon(int id, const QIcon& icon);
QIcon LoadIcon(int id);  // a null icon when none is registered

void RegisterString(int id, std::string text);
std::string LoadString(int id);  // empty when none is registered

}  // namespace fw
