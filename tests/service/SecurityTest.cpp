// Who gets in: the token in either of its two carriers, the Host a request names, and the
// Origin of a change.
#include <gtest/gtest.h>

#include <string>

#include "service/http/Security.h"

namespace {

using service::Security;

// Checks the decisions of Security on plain strings, with no server or socket. Most tests are
// tables: each row holds header values as a client would send them and the answer expected, and
// the failure message prints the row. The token tests also follow a change of the token set, where
// access granted earlier is asked about again with Recheck. The Host and Origin tests use an empty
// token, so only the header under test decides. The port is part of both answers, which is why the
// tables share this one constant.
constexpr unsigned short kPort = 8420;

struct AuthorizationCase {
    const char* authorization;
    const char* cookie;
    bool authorized;
};

// One good carrier is enough: a wrong bearer token beside the right cookie still lets in, and so
// does a wrong cookie before a right one of the same name.
TEST(Token, EitherCarrierWithTheWholeTokenLetsIn) {
    const Security security("s3cret-T0ken-4e7Q", kPort, {});
    ASSERT_TRUE(security.TokenRequired());
    // The scheme's name is matched in any case and spaces around the token are passed over, but
    // the token itself must match in case and in full: one character less or more is refused. The
    // cookie's name must match whole too, so neither "xkorvex_token" nor "korvex_tokens" counts. A
    // token without its scheme, or in the other carrier's form, is refused.
    const AuthorizationCase cases[] = {
        {"Bearer s3cret-T0ken-4e7Q", "", true},
        {"bearer s3cret-T0ken-4e7Q", "", true},
        {"BEARER  s3cret-T0ken-4e7Q ", "", true},
        {"", "korvex_token=s3cret-T0ken-4e7Q", true},
        {"", "theme=dark; korvex_token=s3cret-T0ken-4e7Q", true},
        {"", "korvex_token=wrong; korvex_token=s3cret-T0ken-4e7Q", true},
        {"Bearer wrong", "korvex_token=s3cret-T0ken-4e7Q", true},
        {"", "", false},
        {"Bearer", "", false},
        {"Bearer ", "", false},
        {"Bearer wrong", "", false},
        {"Bearer s3cret-T0ken-4e7", "", false},
        {"Bearer s3cret-T0ken-4e7QX", "", false},
        {"Bearer S3CRET-T0KEN-4E7Q", "", false},
        {"s3cret-T0ken-4e7Q", "", false},
        {"Basic s3cret-T0ken-4e7Q", "", false},
        {"Bearers3cret-T0ken-4e7Q", "", false},
        {"", "korvex_token=s3cret-T0ken-4e7", false},
        {"", "korvex_token=", false},
        {"", "xkorvex_token=s3cret-T0ken-4e7Q", false},
        {"", "korvex_tokens=s3cret-T0ken-4e7Q", false},
        {"", "s3cret-T0ken-4e7Q", false},
        {"korvex_token=s3cret-T0ken-4e7Q", "", false},
    };
    for (const AuthorizationCase& c : cases) {
        EXPECT_EQ(security.Authorized(c.authorization, c.cookie), c.authorized)
            << "Authorization: " << c.authorization << "\nCookie: " << c.cookie;
    }
}

TEST(Token, WithoutATokenEveryRequestIsLetIn) {
    // An empty token turns the check off, so even a bearer token nobody issued is accepted.
    const Security open("", kPort, {});
    EXPECT_FALSE(open.TokenRequired());
    EXPECT_TRUE(open.Authorized("", ""));
    EXPECT_TRUE(open.Authorized("Bearer anything", ""));
}

namespace access = service::access;

// Makes a token set from pairs of secret and role. The set is given the SHA-256 of each secret,
// and the name is "t-" before the secret, so a test can tell from ClientAccess::name which token
// was matched.
access::Tokens TokensOf(std::initializer_list<std::pair<const char*, access::Role>> tokens) {
    access::Tokens made;
    for (const auto& [secret, role] : tokens)
        made.Add({std::string("t-") + secret, role, access::Sha256(secret), "test"});
    return made;
}

constexpr access::Role kView{access::RoleKind::kView, 0};
constexpr access::Role kControl{access::RoleKind::kControl, 0};

TEST(Token, NewTokensTakeTheOldOnesPlaceEverywhere) {
    Security security(TokensOf({{"s3cret-T0ken-4e7Q", kControl}, {"k3pt-T0ken-77Za-q", kView}}),
                      kPort, {});
    const boost::asio::ip::address peer = boost::asio::ip::make_address("127.0.0.1");
    service::ClientAccess gone;
    // CheckRequest fills its last argument with the access found. Both results are kept past the
    // change of tokens below, as a long-lived client would keep them.
    ASSERT_EQ(security.CheckRequest("Bearer s3cret-T0ken-4e7Q", "", peer, gone),
              Security::TokenCheck::kGood);
    EXPECT_EQ(gone.name, "t-s3cret-T0ken-4e7Q");
    service::ClientAccess kept;
    ASSERT_EQ(security.CheckRequest("", "korvex_token=k3pt-T0ken-77Za-q", peer, kept),
              Security::TokenCheck::kGood);
    EXPECT_EQ(kept.role, kView);

    // Made while the old token still counts, so that the cookie can be tried after the change.
    const std::string oldCookie = security.SessionCookie("s3cret-T0ken-4e7Q");
    // The kept token is named again with another role; the other one is gone.
    security.SetTokens(TokensOf({{"n3w-T0ken-9Zk2-b8", kView}, {"k3pt-T0ken-77Za-q", kControl}}));
    EXPECT_TRUE(security.Authorized("Bearer n3w-T0ken-9Zk2-b8", ""));
    EXPECT_FALSE(security.Authorized("Bearer s3cret-T0ken-4e7Q", ""));
    // Cut at the first semicolon, because a browser sends back only the name and value, not the
    // attributes.
    EXPECT_FALSE(security.Authorized("", oldCookie.substr(0, oldCookie.find(';'))));
    // Access already granted ends with its token: Recheck gives nothing for it.
    EXPECT_EQ(security.Recheck(gone), std::nullopt);
    // Recheck takes the role from the new set, not from the earlier check: this client was let in
    // with kView and now has kControl.
    const std::optional<service::ClientAccess> now = security.Recheck(kept);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->role, kControl);
    // A client that came without a token is not one a new file takes anything from.
    EXPECT_TRUE(security.Recheck(service::ClientAccess::Everything())->unrestricted);
}

TEST(Token, TheSessionCookieCarriesTheTokenOutOfReachOfScripts) {
    Security security("s3cret-T0ken-4e7Q", kPort, {});
    const std::string cookie = security.SessionCookie("s3cret-T0ken-4e7Q");
    // rfind from position 0 finds the text only at the very start, so this is a test of the
    // prefix.
    EXPECT_EQ(cookie.rfind("korvex_token=s3cret-T0ken-4e7Q;", 0), 0u) << cookie;
    for (const char* attribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/"})
        EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute << " in " << cookie;
    // The cookie the page gets back is one the service takes.
    const std::string pair = cookie.substr(0, cookie.find(';'));
    EXPECT_TRUE(security.Authorized("", pair));
}

struct HostCase {
    const char* host;
    bool allowed;
};

TEST(Host, OnlyAddressesLocalhostAndTheMachinesNamesWithThePort) {
    const Security security("", kPort, {"matrix-room", "matrix-room.local"});
    // The port must be there and be exactly the digits 8420: "+8420" and "8420x" are refused.
    // Names are compared whole and in any case, so a known name or address at the start of a
    // longer one does not pass. An IPv6 address needs its brackets, with nothing but an address
    // inside them.
    const HostCase cases[] = {
        {"127.0.0.1:8420", true},
        {"192.168.1.20:8420", true},
        {"[::1]:8420", true},
        {"localhost:8420", true},
        {"LocalHost:8420", true},
        {"matrix-room:8420", true},
        {"MATRIX-ROOM.local:8420", true},
        {"127.0.0.1:8421", false},
        {"127.0.0.1", false},
        {"localhost", false},
        {"evil.example:8420", false},
        {"localhost.evil.example:8420", false},
        {"127.0.0.1.evil.example:8420", false},
        {"matrix-room.evil.example:8420", false},
        {"", false},
        {":8420", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:8420x", false},
        {"127.0.0.1:+8420", false},
        {"127.0.0.1:8420:8420", false},
        {"[::1]8420", false},
        {"[::1:8420", false},
        {"[evil.example]:8420", false},
        {"user@127.0.0.1:8420", false},
    };
    for (const HostCase& c : cases)
        EXPECT_EQ(security.HostAllowed(c.host), c.allowed) << c.host;
}

TEST(Host, WithoutAPortItIsPort80) {
    // 80 is the default port of HTTP, which clients leave out of Host; only a service on that port
    // can take a Host without one.
    EXPECT_TRUE(Security("", 80, {}).HostAllowed("localhost"));
    EXPECT_TRUE(Security("", 80, {}).HostAllowed("127.0.0.1:80"));
    EXPECT_FALSE(Security("", 80, {}).HostAllowed("127.0.0.1:8420"));
}

struct OriginCase {
    const char* origin;
    const char* host;
    bool allowed;
};

TEST(Origin, AChangeIsTakenOnlyFromTheServicesOwnOrigin) {
    const Security security("", kPort, {});
    // The origin is compared with the request's own Host, not with a list: "matrix-room" passes
    // here although the constructor got no names. Either scheme is taken, but host and port must
    // agree, so an origin without a port does not match 8420. A slash at the end is refused, as is
    // "null", which browsers send for an origin they will not tell.
    const OriginCase cases[] = {
        {"http://127.0.0.1:8420", "127.0.0.1:8420", true},
        {"http://matrix-room:8420", "matrix-room:8420", true},
        {"HTTP://LOCALHOST:8420", "localhost:8420", true},
        {"http://evil.example", "127.0.0.1:8420", false},
        {"http://evil.example:8420", "127.0.0.1:8420", false},
        {"https://127.0.0.1:8420", "127.0.0.1:8420", true},
        {"https://evil.example:8420", "127.0.0.1:8420", false},
        {"http://127.0.0.1:8421", "127.0.0.1:8420", false},
        {"http://127.0.0.1", "127.0.0.1:8420", false},
        {"http://127.0.0.1:8420/", "127.0.0.1:8420", false},
        {"null", "127.0.0.1:8420", false},
    };
    for (const OriginCase& c : cases)
        EXPECT_EQ(security.OriginAllowed(c.origin, c.host), c.allowed) << c.origin << " " << c.host;
}

}  // namespace
