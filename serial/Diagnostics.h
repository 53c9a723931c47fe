// Debug trace and non-fatal assertions.
//
// TRACE writes to standard error only when KORVEX_TRACE is set in the environment: it is the
// program's debugger output. ASSERT reports a violated expression with its text and location and
// lets the program go on, so a programming error never takes a running link down with it.
#pragma once

namespace serial {

[[gnu::format(printf, 1, 2)]] void Trace(const char* format, ...);
void AssertFailed(const char* expression, const char* file, int line);
bool TraceEnabled();

}  // namespace serial

#define TRACE(...) ::serial::Trace(__VA_ARGS__)
#define ASSERT(expr)                                           \
    do {                                                       \
        if (!(expr))                                           \
            ::serial::AssertFailed(#expr, __FILE__, __LINE__); \
    } while (false)
