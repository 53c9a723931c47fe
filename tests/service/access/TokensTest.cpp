// The tokens korvexd takes: every kind of line of a tokens file, every fault named by its file
// and line (and none showing a secret), the --token-file's token beside them, and a presented
// token matched to its own entry only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/access/Error.h"
#include "service/access/Role.h"
#include "service/access/Sha256.h"
#include "service/access/TempDir.h"
#include "service/access/Tokens.h"

namespace {

using namespace service::access;
using access_test::TempDir;

// Loads tokens files from a temporary directory and looks presented tokens up in the result. The
// role syntax is tried first on ReadRole alone, then as the second field of a line, between the
// name and the secret. Good files are checked through All and Match, bad ones by the full text of
// the Error thrown. kOutputs is passed to each load and bounds the outputs a role may name: 4 is
// the last one taken and 5 is refused.
constexpr int kOutputs = 4;
// At 25 and 23 bytes, both secrets clear the minimum of 16 for a plain secret. The fault test also
// searches the messages for them.
constexpr char kWallSecret[] = "wall-12-secret-0123456789";
constexpr char kDashSecret[] = "dashboard-secret-abcdef";

struct RoleCase {
    const char* text;
    bool valid;
    // Compared only when the text is valid.
    Role role;
};

TEST(Role, EveryFormOfTheRoleAndItsOutputs) {
    // Ranges and repeats fold into one set of bits: "1,3-4" sets bits 0, 2 and 3, giving 0b1101,
    // and "2-2,2" names output 2 twice and gives 0b0010. Names are matched whole and by case, and
    // a list takes no signs, blanks, empty items or backward ranges.
    const RoleCase cases[] = {
        {"metrics", true, {RoleKind::kMetrics, 0}},
        {"view", true, {RoleKind::kView, 0}},
        {"control", true, {RoleKind::kControl, 0}},
        {"admin", true, {RoleKind::kAdmin, 0}},
        {"control:1", true, {RoleKind::kControlOf, 0b0001}},
        {"control:1,3", true, {RoleKind::kControlOf, 0b0101}},
        {"control:1-3", true, {RoleKind::kControlOf, 0b0111}},
        {"control:1,3-4", true, {RoleKind::kControlOf, 0b1101}},
        {"control:2-2,2", true, {RoleKind::kControlOf, 0b0010}},
        {"control:", false, {}},
        {"control:0", false, {}},
        {"control:5", false, {}},
        {"control:3-1", false, {}},
        {"control:1,,2", false, {}},
        {"control:1-", false, {}},
        {"control:-2", false, {}},
        {"control:+1", false, {}},
        {"control:a", false, {}},
        {"control:1 ", false, {}},
        {"Admin", false, {}},
        {"controller", false, {}},
        {"", false, {}},
    };
    for (const RoleCase& c : cases) {
        // Starts as a value no case expects, so a ReadRole that reports success without writing
        // the role fails the comparison.
        Role role{RoleKind::kAdmin, 0xFF};
        // An empty string means the role was read; otherwise it says what was wrong.
        const std::string why = ReadRole(c.text, kOutputs, role);
        EXPECT_EQ(why.empty(), c.valid) << c.text << ": " << why;
        if (c.valid) {
            EXPECT_EQ(role, c.role) << c.text;
        }
    }
}

TEST(Role, ShownInTheFileAndInARefusal) {
    // Outputs are written back one by one, so a role given as 1-3 is shown as 1,2,3.
    EXPECT_EQ(RoleText({RoleKind::kControlOf, 0b0111}), "control:1,2,3");
    EXPECT_EQ(DescribeRole({RoleKind::kControlOf, 0b0011}), "control of outputs 1,2");
    EXPECT_EQ(DescribeRole({RoleKind::kControlOf, 0b0100}), "control of output 3");
    EXPECT_EQ(DescribeRole({RoleKind::kControl, 0}), "control");
    EXPECT_EQ(DescribeRole({RoleKind::kMetrics, 0}), "metrics");
}

TEST(TokensFile, EveryKindOfLineIsTakenAndEachTokenMatchesItsOwnEntry) {
    const TempDir dir;
    const std::string path = dir.Write(
        "tokens", std::string("# the building's tokens\n\n   \n\t# indented comment\n") +
                      "wall-12 control:1,2 " + kWallSecret + "\r\n" + "dash\tview\tsha256:" +
                      Hex(Sha256(kDashSecret)) + "\n" + "tech admin sha256:" +
                      [] {
                          // Digest digits must be taken in either case, so this one is written in
                          // capitals.
                          std::string upper = Hex(Sha256("technician-secret-42"));
                          for (char& ch : upper)
                              ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                          return upper;
                      }() +
                      "\n" + "prom metrics prometheus-scraper-secret\n" + "  all   control  " +
                      "all-outputs-secret-xyz   ");
    // The two empty values stand for no --token-file.
    const Tokens tokens = LoadTokens({path, "", ""}, kOutputs);
    ASSERT_EQ(tokens.All().size(), 5u);

    struct Expected {
        const char* presented;
        const char* name;
        Role role;
        const char* where;
    };
    const Expected expected[] = {
        {kWallSecret, "wall-12", {RoleKind::kControlOf, 0b0011}, ":5"},
        {kDashSecret, "dash", {RoleKind::kView, 0}, ":6"},
        {"technician-secret-42", "tech", {RoleKind::kAdmin, 0}, ":7"},
        {"prometheus-scraper-secret", "prom", {RoleKind::kMetrics, 0}, ":8"},
        {"all-outputs-secret-xyz", "all", {RoleKind::kControl, 0}, ":9"},
    };
    for (const Expected& e : expected) {
        // Gives the entry or nullptr, hence the ASSERT before the entry is used.
        const Token* token = tokens.Match(e.presented);
        ASSERT_NE(token, nullptr) << e.name;
        EXPECT_EQ(token->name, e.name);
        EXPECT_EQ(token->role, e.role) << e.name;
        EXPECT_EQ(token->where, path + e.where);
    }
    // Near misses: one character too many, the first one gone, nothing at all, and the stored
    // digest with and without its prefix. The digest kept in the file is not itself a token.
    for (const std::string& wrong :
         {std::string(kWallSecret) + "x", std::string(kWallSecret).substr(1), std::string(""),
          std::string("sha256:") + Hex(Sha256(kDashSecret)), Hex(Sha256(kDashSecret))})
        EXPECT_EQ(tokens.Match(wrong), nullptr) << wrong;
}

TEST(TokensFile, ATokenShorterThanAnySecretMatchesNothingEvenByItsDigest) {
    // A digest in the file may be of anything, even of the empty text.
    const TempDir dir;
    // Both lines load without a fault, because a digest does not show how long its secret was. The
    // length can be judged only when a token is presented, so it is Match that has to turn these
    // down.
    const std::string path =
        dir.Write("tokens", "short admin sha256:" + Hex(Sha256("")) + "\nlong view " +
                                "sha256:" + Hex(Sha256("abc")) + "\n");
    const Tokens tokens = LoadTokens({path, "", ""}, kOutputs);
    EXPECT_EQ(tokens.Match(""), nullptr);
    EXPECT_EQ(tokens.Match("abc"), nullptr);
}

// One bad file and the message expected after its path and line.
struct FaultCase {
    std::string text;
    int line;           // 0: the file as a whole
    std::string fault;  // FILE: the file's path
};

TEST(TokensFile, EveryFaultNamesItsFileAndLineAndNoSecret) {
    const std::string good = std::string("wall-12 view ") + kWallSecret + "\n";
    const std::string dash = std::string(kDashSecret);
    // The right length but no hex digits, so it tests the digits apart from the length, which
    // "abc" covers.
    const std::string notHex(64, 'z');
    const std::string fields = "a line is NAME ROLE SECRET; this one has ";
    const std::string name = "a token's name is 1 to 40 letters, digits, - _ or .";
    const std::string ascii = "a secret is printable ASCII without blanks, ; , \" or \\";
    const std::string digest =
        "a secret of the form sha256: is followed by the 64 hex digits of its SHA-256";
    // A # starts a comment only at the head of a line; after a secret it counts as a field, which
    // makes 5. Clashes are reported on the later line and point back to the earlier one, and a
    // plain secret clashes with a digest of the same text. When role and secret are swapped, the
    // message lists the known roles and does not quote the word it found, since that word is the
    // secret.
    const std::vector<FaultCase> cases = {
        {"", 0, "the file holds no token (a line is NAME ROLE SECRET)"},
        {"# only a comment\n\n", 0, "the file holds no token (a line is NAME ROLE SECRET)"},
        {"wall-12 view\n", 1, fields + "2 fields"},
        {"# c\n" + dash + "\n", 2, fields + "1 field"},
        {"a view " + dash + " # comment\n", 1, fields + "5 fields"},
        {"wall/12 view " + dash, 1, name},
        {std::string(41, 'n') + " view " + dash, 1, name},
        {"a viewer " + dash, 1,
         "the role is none of metrics, view, control, control:OUTPUTS (as 1,3 or 1-3), admin"},
        {"a-name " + dash + " view", 1,
         "the role is none of metrics, view, control, control:OUTPUTS (as 1,3 or 1-3), admin"},
        {"a control:5 " + dash, 1, "the role's outputs: \"5\" is not within outputs 1 to 4"},
        {"a control:x " + dash, 1,
         "the role's outputs: \"x\" is not an output or a range of outputs (1 to 4)"},
        {"a view short-secret", 1,
         "the secret is 12 bytes, fewer than 16 (korvexd --new-token NAME ROLE makes a good one)"},
        {"a view dashboard;secret-abcdef", 1, ascii},
        {"a view dashboard-s\xC3\xA9"
         "cret-abcdef",
         1, ascii},
        {"a view dashboard-secret\x01"
         "-abcdef",
         1, "the line holds a control character"},
        {"a view sha256:abc", 1, digest},
        {"a view sha256:" + notHex, 1, digest},
        {good + "# c\nwall-12 admin other-secret-0123456789\n", 3,
         "the name \"wall-12\" is also the one of FILE:1"},
        {good + "\nother admin " + kWallSecret + "\n", 3,
         "the secret of \"other\" is also the one of \"wall-12\" (FILE:1)"},
        {good + "first view " + dash + "\ndash view sha256:" + Hex(Sha256(dash)) + "\n", 3,
         "the secret of \"dash\" is also the one of \"first\" (FILE:2)"},
    };
    const TempDir dir;
    for (const FaultCase& c : cases) {
        // Each case overwrites the same file, so one path serves them all.
        const std::string path = dir.Write("tokens", c.text);
        std::string fault = c.fault;
        // The path is not known when the table is built, so it is put in here. One replacement is
        // enough, as no fault holds FILE twice.
        if (const std::size_t at = fault.find("FILE"); at != std::string::npos)
            fault.replace(at, 4, path);
        const std::string place = c.line == 0 ? path : path + ":" + std::to_string(c.line);
        try {
            LoadTokens({path, "", ""}, kOutputs);
            ADD_FAILURE() << "taken: " << c.text;
        } catch (const Error& error) {
            const std::string what = error.what();
            EXPECT_EQ(what, place + ": " + fault) << c.text;
            // The last two are the telling parts of secrets in the table, so a message that quotes
            // even that much of them fails.
            for (const char* secret : {kWallSecret, kDashSecret, "short-secret", "other-secret"})
                EXPECT_EQ(what.find(secret), std::string::npos) << what;
        }
    }
}

TEST(TokensFile, AFileThatCannotBeReadSaysWhy) {
    const TempDir dir;
    const std::string path = dir.Path("missing");
    try {
        LoadTokens({path, "", ""}, kOutputs);
        ADD_FAILURE() << "a missing file was taken";
    } catch (const Error& error) {
        // The system's own reason follows the path, with no line number, as no line was read.
        EXPECT_EQ(error.what(), path + ": cannot be read: No such file or directory");
    }
}

TEST(TokensFile, TheOldTokenFileIsTheAdminNamedTokenBesideTheTokensFile) {
    const TempDir dir;
    const std::string oldToken = "old-token-file-secret-123";
    const std::string path = dir.Write("tokens", std::string("wall-12 view ") + kWallSecret);
    // The second value is the token itself; the third is what messages and the entry's where show
    // as its origin.
    const Tokens both = LoadTokens({path, oldToken, "/etc/korvex/token"}, kOutputs);
    ASSERT_EQ(both.All().size(), 2u);
    const Token* old = both.Match(oldToken);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->name, "token");
    EXPECT_EQ(old->role, (Role{RoleKind::kAdmin, 0}));
    EXPECT_EQ(old->where, "--token-file /etc/korvex/token");
    EXPECT_EQ(both.Match(kWallSecret)->name, "wall-12");

    // An empty path means no tokens file, and the single token then stands alone.
    const Tokens alone = LoadTokens({"", oldToken, "/etc/korvex/token"}, kOutputs);
    ASSERT_EQ(alone.All().size(), 1u);
    EXPECT_EQ(alone.Match(oldToken)->name, "token");
    // With neither source the result is an empty set and no error, unlike a tokens file that
    // exists but holds no token.
    EXPECT_TRUE(LoadTokens({}, kOutputs).Empty());

    // The --token-file entry counts as the earlier one in a clash, so the fault is laid on the
    // line of the tokens file. The name "token" is therefore taken whenever that option is used.
    const std::pair<std::string, std::string> clashes[] = {
        {"token view other-secret-0123456789\n",
         ":1: the name \"token\" is also the one of --token-file /etc/korvex/token"},
        {"wall view sha256:" + Hex(Sha256(oldToken)) + "\n",
         ":1: the secret of \"wall\" is also the one of \"token\" (--token-file "
         "/etc/korvex/token)"},
    };
    for (const auto& [text, fault] : clashes) {
        // Replaces the file that path already names, so the load below reads the clashing line.
        dir.Write("tokens", text);
        try {
            LoadTokens({path, oldToken, "/etc/korvex/token"}, kOutputs);
            ADD_FAILURE() << "taken: " << text;
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), path + fault);
        }
    }
}

}  // namespace
