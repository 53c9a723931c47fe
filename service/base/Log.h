// korvexd's log: one line per event on standard error, with the "<N>" priority prefix that
// journald reads (sd-daemon(3)). Secrets never go through it.
#pragma once

#include <string>

namespace service {

enum class Priority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

void Log(Priority priority, const std::string& line);
// Debug lines are written only when this was turned on (--verbose).
void SetDebugLog(bool enabled);

}  // namespace service
