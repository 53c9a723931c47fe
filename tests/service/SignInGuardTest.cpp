// Failed sign-ins on a clock of the test's own: slowed per address, logged once and then once a
// minute with the count, another address untouched, and the memory of addresses bounded.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/http/SignInGuard.h"

namespace {

using namespace std::chrono_literals;
using service::SignInGuard;
namespace ip = boost::asio::ip;

const SignInGuard::Clock::time_point kStart{std::chrono::hours(1000)};

ip::address Address(const char* text) {
    return ip::make_address(text);
}

TEST(SignInGuard, AGuesserGetsTwentyTriesASecondAndOthersAreNotSlowed) {
    SignInGuard guard;
    const ip::address guesser = Address("10.0.0.7");
    const ip::address other = Address("10.0.0.8");
    int tried = 0;
    // A try every millisecond for two seconds; each one fails.
    for (auto now = kStart; now < kStart + 2s; now += 1ms) {
        if (guard.Admit(guesser, now)) {
            ++tried;
            guard.Failed(guesser, now);
        }
        EXPECT_TRUE(guard.Admit(other, now));
    }
    EXPECT_EQ(tried, 2 * SignInGuard::kPerSecond);
    const auto last = kStart + (tried - 1) * 50ms;
    EXPECT_FALSE(guard.Admit(guesser, last + 49ms));
    EXPECT_TRUE(guard.Admit(guesser, last + 50ms));
}

TEST(SignInGuard, TheFirstFailureIsLoggedAtOnceThenACountAMinute) {
    SignInGuard guard;
    const ip::address guesser = Address("192.0.2.9");
    std::vector<std::string> lines;
    auto now = kStart;
    for (int i = 0; i < 200; ++i, now += 500ms) {
        if (const std::optional<std::string> line = guard.Failed(guesser, now))
            lines.push_back(*line);
    }
    // Every 0.5 s for 100 s: the first at 0 s at once, the 120 up to 60 s at 60 s; the 79
    // since then show with the next line, with the one that brings it.
    EXPECT_EQ(lines, (std::vector<std::string>{"a failed sign-in from 192.0.2.9",
                                               "120 more failed sign-ins from 192.0.2.9"}));
    EXPECT_EQ(guard.Failed(Address("192.0.2.10"), now), "a failed sign-in from 192.0.2.10");
    EXPECT_EQ(guard.Failed(guesser, kStart + 120s), "80 more failed sign-ins from 192.0.2.9");
    EXPECT_EQ(guard.Failed(guesser, kStart + 180s), "1 more failed sign-in from 192.0.2.9");
}

TEST(SignInGuard, AnIpv6ClientCountsByItsSlash64AndMappedIpv4AsIpv4) {
    SignInGuard guard;
    EXPECT_EQ(guard.Failed(Address("2001:db8:1:2::1"), kStart),
              "a failed sign-in from 2001:db8:1:2::/64");
    EXPECT_FALSE(guard.Admit(Address("2001:db8:1:2:ffff::99"), kStart + 1ms));
    EXPECT_TRUE(guard.Admit(Address("2001:db8:1:3::1"), kStart + 1ms));
    EXPECT_EQ(guard.Failed(Address("::ffff:10.0.0.7"), kStart), "a failed sign-in from 10.0.0.7");
    EXPECT_FALSE(guard.Admit(Address("10.0.0.7"), kStart + 1ms));
    EXPECT_EQ(guard.Failed(Address("::1"), kStart), "a failed sign-in from ::1");
    EXPECT_TRUE(guard.Admit(Address("::2"), kStart + 1ms));
}

TEST(SignInGuard, TheAddressQuietLongestIsForgottenWhenTheTableIsFull) {
    SignInGuard guard;
    const ip::address first = Address("10.1.0.1");
    guard.Failed(first, kStart);
    for (std::size_t i = 0; i < SignInGuard::kMaxAddresses; ++i) {
        const ip::address_v4 address(0x0A020000u + static_cast<unsigned>(i));
        EXPECT_TRUE(guard.Failed(ip::address(address), kStart + 1ms).has_value());
    }
    // Forgotten: neither slowed nor counted as one seen before.
    EXPECT_TRUE(guard.Admit(first, kStart + 2ms));
    EXPECT_EQ(guard.Failed(first, kStart + 2ms), "a failed sign-in from 10.1.0.1");
    // The latest are still remembered.
    EXPECT_FALSE(guard.Admit(Address("10.2.0.5"), kStart + 2ms));
}

}  // namespace
