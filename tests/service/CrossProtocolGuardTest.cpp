// A browser page's request to a loopback port is told from the lines of the router protocol and
// of the line share, which have no password to protect them.
#include <gtest/gtest.h>

#include "service/CrossProtocolGuard.h"

namespace {

struct GuardCase {
    const char* line;
    bool http;
};

TEST(CrossProtocolGuard, AnHttpRequestLineIsToldFromTheLinesOfTheProtocols) {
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

}  // namespace
