// Bytes from outside as a log line shows them: on one line, unambiguous, and bounded.
#include <gtest/gtest.h>

#include <string>

#include "serial/LogText.h"

namespace {

struct LogTextCase {
    const char* name;
    // A std::string and not a char pointer, because the NUL case needs its length given.
    std::string bytes;
    std::size_t limit;
    const char* shown;
};

TEST(LogText, EscapesWhatIsNotPrintableAsciiAndCutsAtTheLimit) {
    // The limit counts input bytes, not shown characters: three bytes at limit 2 give two
    // four-character escapes and then "...". The dots appear only when bytes were cut, so "abcd"
    // at limit 4 has none.
    const LogTextCase cases[] = {
        {"printable", "S0102L ok", 40, R"("S0102L ok")"},
        {"empty", "", 40, R"("")"},
        {"quote and backslash", R"(a"b\c)", 40, R"("a\"b\\c")"},
        {"line ends", "ok\r\n", 40, R"("ok\x0D\x0A")"},
        {"NUL and DEL", std::string("\0\x7F", 2), 40, R"("\x00\x7F")"},
        {"not ASCII", "Caf\xC3\xA9", 40, R"("Caf\xC3\xA9")"},
        {"exactly the limit", "abcd", 4, R"("abcd")"},
        {"one past the limit", "abcde", 4, R"("abcd...")"},
        {"escapes count as one byte", "\x01\x02\x03", 2, R"("\x01\x02...")"},
    };
    for (const LogTextCase& c : cases)
        EXPECT_EQ(serial::LogText(c.bytes, c.limit), c.shown) << c.name;
}

}  // namespace
