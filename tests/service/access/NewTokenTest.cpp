// korvexd --new-token: a token of 32 random bytes in URL-safe base64, and a tokens file's line
// that reads back to the same name and role and matches that token, and only it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "service/access/Error.h"
#include "service/access/NewToken.h"
#include "service/access/Sha256.h"
#include "service/access/TempDir.h"
#include "service/access/Tokens.h"

namespace {

using namespace service::access;
using access_test::TempDir;

// The number of outputs that a role may name; they count from 1, so "control:0" is refused below.
constexpr int kSwitchOutputs = 4;

TEST(NewToken, ThePrintedLineReadsBackAndMatchesThePrintedToken) {
    const TempDir dir;
    const NewToken made = MakeNewToken("wall-12", "control:1-2", kSwitchOutputs);
    const std::string printed = NewTokenText(made);
    const std::size_t end = printed.find('\n');
    ASSERT_NE(end, std::string::npos);
    const std::string token = printed.substr(0, end);
    // The printed text is the token on a line of its own, then the line for the tokens file, which
    // holds only the token's hash.
    const std::string line = printed.substr(end + 1);
    EXPECT_EQ(line.find(token), std::string::npos) << "the line holds the token in the clear";
    // The role is written out in full: the range "1-2" that was asked for becomes "1,2".
    EXPECT_EQ(line, "wall-12 control:1,2 sha256:" + Hex(Sha256(token)) + "\n");

    // The comment line in front shows that the loader passes over it.
    const std::string path = dir.Write("tokens", "# made by --new-token\n" + line);
    const Tokens tokens = LoadTokens({path, "", ""}, kSwitchOutputs);
    const Token* matched = tokens.Match(token);
    ASSERT_NE(matched, nullptr);
    EXPECT_EQ(matched->name, "wall-12");
    // Output n is bit n - 1 of the mask, so outputs 1 and 2 are 0b0011.
    EXPECT_EQ(matched->role, (Role{RoleKind::kControlOf, 0b0011}));
    // The match is on the whole token: one character less finds nothing.
    EXPECT_EQ(tokens.Match(token.substr(0, token.size() - 1)), nullptr);
}

TEST(NewToken, ThirtyTwoRandomBytesInUrlSafeBase64WithoutPadding) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string token = MakeNewToken("t", "view", kSwitchOutputs).token;
        // 32 bytes are 43 characters of six bits (the last one of two).
        ASSERT_EQ(token.size(), 43u);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789-_"),
                  std::string::npos)
            << token;
        // An empty answer means no problem, so a new token also passes the rules for secrets.
        EXPECT_EQ(SecretProblem(token), "");
        seen.insert(token);
    }
    // The set drops repeats, so its size is 64 only if no two tokens were equal.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(NewToken, ANameOrRoleTheFileWouldRefuseMakesNoToken) {
    const std::pair<const char*, const char*> cases[] = {
        {"wall 12", "view"},
        {"", "view"},
        {"wall-12", "control:0"},
        {"wall-12", "owner"},
    };
    for (const auto& [name, role] : cases) {
        try {
            MakeNewToken(name, role, kSwitchOutputs);
            ADD_FAILURE() << name << " " << role;
        } catch (const Error& error) {
            // The prefix names the option, so the user sees which argument was refused.
            EXPECT_TRUE(std::string(error.what()).starts_with("--new-token: ")) << error.what();
        }
    }
}

}  // namespace
