// The names the Host check accepts: the kernel's name in its three forms, --host-name's and
// --page-url's host, each once and lowercase; and what a host name is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/access/Error.h"
#include "service/access/HostNames.h"

namespace {

using namespace service::access;
using Names = std::vector<std::string>;

// One call of AcceptedHostNames and its result. The order counts: the kernel's name and its forms,
// then the given names, then the page URL's host.
struct NamesCase {
    const char* kernel;
    Names given;
    const char* pageUrl;
    Names accepted;
};

TEST(HostNames, TheKernelsNameGivenNamesAndThePageUrlsHost) {
    // The short form is the first label, and ".local" is added to that: "room-101.example" gives
    // "room-101.local". A name that comes again in another case is dropped, so "AV.lan", "av.lan"
    // and the URL's host leave one "av.lan".
    const NamesCase cases[] = {
        {"room-101", {}, "", {"room-101", "room-101.local"}},
        {"room-101.example", {}, "", {"room-101.example", "room-101", "room-101.local"}},
        {"Room-101",
         {"room-101.example"},
         "http://av-room-12.lan:8420/",
         {"room-101", "room-101.local", "room-101.example", "av-room-12.lan"}},
        {"av", {"AV.lan", "av.lan"}, "https://user@AV.lan/page?x#y", {"av", "av.local", "av.lan"}},
        {"av", {}, "http://[fd00::7]:8420/", {"av", "av.local", "fd00::7"}},
        {"av", {}, "http://10.0.0.7", {"av", "av.local", "10.0.0.7"}},
        {"", {"kiosk.lan"}, "", {"kiosk.lan"}},
        {"av", {}, "ftp://other.lan/", {"av", "av.local"}},
    };
    for (const NamesCase& c : cases)
        EXPECT_EQ(AcceptedHostNames(c.kernel, c.given, c.pageUrl), c.accepted) << c.kernel;
}

TEST(HostNames, HostNameOptionTakesDnsNamesOnly) {
    EXPECT_EQ(ReadHostNames("room-101.example,AV-Room-12.lan"),
              (Names{"room-101.example", "av-room-12.lan"}));
    // One bad entry refuses the whole option, as the empty name in the middle of "a,,b" does. An
    // IP address is refused here, though a page URL may have one as its host.
    for (const char* bad :
         {"", "a,,b", "-room", "room-", "room..lan", "room_1", "10.0.0.7", "room.lan.", "a b"}) {
        EXPECT_THROW(ReadHostNames(bad), Error) << bad;
    }
    EXPECT_TRUE(IsDnsName(std::string(63, 'a') + "." + std::string(63, 'b')));
    EXPECT_FALSE(IsDnsName(std::string(64, 'a')));
    EXPECT_FALSE(IsDnsName(std::string(127, 'a') + "." + std::string(126, 'b')));
}

}  // namespace
