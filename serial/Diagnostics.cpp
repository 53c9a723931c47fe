/*
 * Writes trace lines and failed assertions to standard error; assertions are printed even when
 * tracing is off.
 */
#include "serial/Diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace serial {

bool TraceEnabled() {
    // The environment is read once, on the first call; setting the variable later changes nothing.
    static const bool enabled = std::getenv("KORVEX_TRACE") != nullptr;
    return enabled;
}

void Trace(const char* format, ...) {
    if (!TraceEnabled())
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void AssertFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s (%s:%d)\n", expression, file, line);
}

}  // namespace serial
