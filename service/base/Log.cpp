#include "service/base/Log.h"

#include <cstdio>

namespace service {
namespace {

bool g_debug = false;

}  // namespace

void Log(Priority priority, const std::string& line) {
    if (priority == Priority::kDebug && !g_debug)
        return;
    // One write per line, so that lines from a crash or a second process never interleave.
    const std::string text = "<" + std::to_string(static_cast<int>(priority)) + ">" + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void SetDebugLog(bool enabled) {
    g_debug = enabled;
}

}  // namespace service
