// A browser page's request to a loopback port is told from the lines of the router protocol and
// of the line share, which have no password to protect them: from a whole first line, and as
// early as its first bytes allow, since a client of the switch's protocol sends no line end.
#include <gtest/gtest.h>

#include <string>

#include "service/tcp/HttpSniffer.h"

namespace {

struct GuardCase {
    const char* line;
    bool http;
};

TEST(HttpSniffer, AnHttpRequestLineIsToldFromTheLinesOfTheProtocols) {
    const GuardCase cases[] = {
        {"GET / HTTP/1.1", true},
        {"POST /api HTTP/1.0", true},
        {"OPTIONS * HTTP/1.1", true},
        {"PRI * HTTP/2.0", true},
        {"PUT /api/v1/routes", true},
        {"GET http://127.0.0.1:9990/ HTTP/1.1", true},
        {"CONNECT 127.0.0.1:9990 HTTP/1.1", true},
        // fetch() sends any token as the method, in the case it was given.
        {"FOO /x", true},
        {"get /", true},
        {"M-SEARCH * HTTP/1.1", true},
        {"anything HTTP/1.1", true},
        {"VIDEO OUTPUT ROUTING:", false},
        {"0 1", false},
        {"PING:", false},
        {"SW 00 01L", false},
        {"SR 04 L", false},
        {"INPUT LABELS:", false},
        {"0 Blu-ray", false},
        {"GET", false},
        {"GET  /", false},
        {" GET /", false},
        {"GET\t/", false},
        {"", false},
    };
    for (const GuardCase& c : cases)
        EXPECT_EQ(service::LooksLikeHttpRequest(c.line), c.http) << '"' << c.line << '"';
}

struct PrefixCase {
    const char* bytes;  // the first bytes of a connection, fed one at a time
    service::HttpSniffer::Verdict verdict;
    std::size_t decidedAfter;  // bytes fed before the verdict came
};

TEST(HttpSniffer, TheVerdictComesAsSoonAsTheFirstBytesAllow) {
    using Verdict = service::HttpSniffer::Verdict;
    const PrefixCase cases[] = {
        // The switch's commands carry no line end: each must pass on its own bytes.
        {"SR 04 L", Verdict::kNotHttp, 4},
        {"SW 00 01L", Verdict::kNotHttp, 4},
        {"POST / HTTP/1.1\r\n\r\n\nSW 00 01L\n", Verdict::kHttp, 6},
        {"GET /api/v1/state HTTP/1.1\r\n", Verdict::kHttp, 5},
        {"OPTIONS * HTTP/1.1\r\n", Verdict::kHttp, 9},
        {"GET http://127.0.0.1:4920/ HTTP/1.1\r\n", Verdict::kHttp, 11},
        {"GET htx", Verdict::kNotHttp, 7},
        {"CONNECT 127.0.0.1:4920 HTTP/1.1\r\n", Verdict::kHttp, 9},
        {"NOTHING\n", Verdict::kNotHttp, 8},
        {"\x02SR 04 L", Verdict::kNotHttp, 1},
        {"VIDEO OUTPUT ROUTING:\n", Verdict::kNotHttp, 7},
        {"GET", Verdict::kUndecided, 3},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        service::HttpSniffer sniffer;
        const std::string bytes = c.bytes;
        std::size_t fed = 0;
        while (fed < bytes.size() && sniffer.Current() == Verdict::kUndecided)
            sniffer.Feed(bytes.substr(fed++, 1));
        EXPECT_EQ(sniffer.Current(), c.verdict);
        EXPECT_EQ(fed, c.decidedAfter);
        // In one piece, the same.
        service::HttpSniffer whole;
        EXPECT_EQ(whole.Feed(bytes), c.verdict);
    }
}

}  // namespace
