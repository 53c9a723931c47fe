/*
 * Loads the tokens a service accepts and finds the one a client presents. LoadTokens takes the
 * single old token first, then the tokens file line by line: ReadLine turns a line into a Token,
 * and Tokens::Add refuses a name or secret already there. Faults travel up as texts without their
 * place, which LoadTokens adds before it throws; the first one ends the loading, so no partial set
 * is returned. Secrets are kept as digests, and Match hashes what is presented to compare it with
 * them.
 */
#include "service/access/Tokens.h"

#include <algorithm>

#include "files/WholeFile.h"
#include "service/access/Error.h"

namespace service::access {
namespace {

// Far more than any building's tokens; a larger file is not a tokens file.
constexpr std::size_t kMaxTokensFile = 1 << 20;

bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t';
}

// Splits at runs of blanks, so leading, trailing and repeated ones make no empty fields. The
// fields are views into `line` and last no longer than its text.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        while (!line.empty() && IsBlank(line.front()))
            line.remove_prefix(1);
        if (line.empty())
            return fields;
        const auto end = std::find_if(line.begin(), line.end(), IsBlank);
        const auto length = static_cast<std::size_t>(end - line.begin());
        fields.push_back(line.substr(0, length));
        line.remove_prefix(length);
    }
}

[[noreturn]] void Fault(const std::string& where, const std::string& why) {
    throw Error(where + ": " + why);
}

// The token of one line, or the fault (without the place).
std::string ReadLine(std::string_view line, int outputs, Token& token) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control character
    // without the cast. Tabs are let through because they separate fields.
    if (std::any_of(line.begin(), line.end(), [](char ch) {
            const auto byte = static_cast<unsigned char>(ch);
            return (byte < 0x20 && ch != '\t') || byte == 0x7F;
        }))
        return "the line holds a control character";
    const std::vector<std::string_view> fields = Fields(line);
    // The message gives the number of fields and not the line, which may hold a secret.
    if (fields.size() != 3)
        return "a line is NAME ROLE SECRET; this one has " + std::to_string(fields.size()) +
               (fields.size() == 1 ? " field" : " fields");
    if (std::string why = NameProblem(fields[0]); !why.empty())
        return why;
    if (std::string why = ReadRole(fields[1], outputs, token.role); !why.empty())
        return why;
    const std::string_view secret = fields[2];
    // The prefix alone decides the form, so a plain secret cannot begin with it. The length and
    // characters of the secret behind a digest cannot be checked here.
    if (secret.starts_with(kDigestPrefix)) {
        if (!ReadHex(secret.substr(kDigestPrefix.size()), token.digest))
            return "a secret of the form sha256: is followed by the 64 hex digits of its SHA-256";
    } else {
        if (std::string why = SecretProblem(secret); !why.empty())
            return why;
        // From here on both forms are the same, and the plain secret is not kept in the Token.
        token.digest = Sha256(secret);
    }
    token.name = std::string(fields[0]);
    return {};
}

}  // namespace

std::string NameProblem(std::string_view name) {
    // all_of is true of an empty name, hence the separate test for one below.
    const bool allowed = std::all_of(name.begin(), name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
               ch == '-' || ch == '_' || ch == '.';
    });
    if (name.empty() || name.size() > kMaxNameLength || !allowed)
        return "a token's name is 1 to " + std::to_string(kMaxNameLength) +
               " letters, digits, - _ or .";
    return {};
}

std::string SecretProblem(std::string_view secret) {
    // A blank would split the secret into two fields of a tokens file; the other characters
    // refused are ones that a cookie's value may not hold.
    if (std::any_of(secret.begin(), secret.end(), [](char ch) {
            const auto byte = static_cast<unsigned char>(ch);
            return byte <= ' ' || byte >= 0x7F || ch == ';' || ch == ',' || ch == '"' || ch == '\\';
        }))
        return "a secret is printable ASCII without blanks, ; , \" or \\";
    if (secret.size() < kMinSecretLength)
        return "the secret is " + std::to_string(secret.size()) + " bytes, fewer than " +
               std::to_string(kMinSecretLength) +
               " (korvexd --new-token NAME ROLE makes a good one)";
    return {};
}

// Returns why the token clashes with one already there, or "" once it is added. Distinct names let
// a refusal point to one token, and distinct secrets leave Match a single answer.
std::string Tokens::Add(Token token) {
    for (const Token& known : m_tokens) {
        if (known.name == token.name)
            return "the name \"" + token.name + "\" is also the one of " + known.where;
        // Comparing digests also catches a secret that one line gives plainly and another as
        // sha256:.
        if (SameDigest(known.digest, token.digest))
            return "the secret of \"" + token.name + "\" is also the one of \"" + known.name +
                   "\" (" + known.where + ")";
    }
    m_tokens.push_back(std::move(token));
    return {};
}

const Token* Tokens::Match(std::string_view presented) const {
    // No stored secret is this short; a digest given in the file could still be of one.
    if (presented.size() < kMinSecretLength)
        return nullptr;
    const Digest digest = Sha256(presented);
    // The loop goes on after a hit, so the time taken does not show which token matched. Add has
    // kept the digests distinct, so a later token cannot replace the one found.
    const Token* found = nullptr;
    for (const Token& token : m_tokens) {
        if (SameDigest(token.digest, digest))
            found = &token;
    }
    // Points into m_tokens, so it must not be used after this Tokens is gone.
    return found;
}

Tokens LoadTokens(const TokenSources& sources, int outputs) {
    Tokens tokens;
    // The old token goes in first, with the admin role. A line of the file that repeats its name
    // or secret is then the one reported, with this place named as the other.
    if (!sources.oldToken.empty()) {
        const std::string where = "--token-file " + sources.oldTokenFile;
        if (std::string why = SecretProblem(sources.oldToken); !why.empty())
            Fault(where, why);
        // Nothing is there yet to clash with.
        tokens.Add(
            {std::string(kOldTokenName), {RoleKind::kAdmin, 0}, Sha256(sources.oldToken), where});
    }
    // With neither source given, the set returned is empty.
    if (sources.tokensFile.empty())
        return tokens;
    const std::string& path = sources.tokensFile;
    std::string text;
    if (std::string why = files::ReadWhole(path, text, kMaxTokensFile); !why.empty())
        throw Error(path + ": cannot be read: " + why);
    std::string_view rest = text;
    std::size_t taken = 0;
    // Lines skipped with `continue` are counted too, so a fault names the line's real place in the
    // file.
    for (int number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline is taken whole and leaves `rest` empty, which ends the
        // loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // In a file with CRLF line ends, ReadLine would otherwise refuse the \r as a control
        // character.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Split here to skip blank lines and comments before ReadLine sees them. A # may follow
        // leading blanks, but one in a later field starts no comment.
        const std::vector<std::string_view> fields = Fields(line);
        if (fields.empty() || fields.front().starts_with('#'))
            continue;
        const std::string where = path + ":" + std::to_string(number);
        Token token;
        if (std::string why = ReadLine(line, outputs, token); !why.empty())
            Fault(where, why);
        // Set before Add, as the message for a later clash quotes it. The token is moved away
        // below, so Fault uses the local `where`.
        token.where = where;
        if (std::string why = tokens.Add(std::move(token)); !why.empty())
            Fault(where, why);
        ++taken;
    }
    // Counts the file's own tokens: a file of nothing but comments is an error even when the old
    // token was loaded.
    if (taken == 0)
        throw Error(path + ": the file holds no token (a line is NAME ROLE SECRET)");
    return tokens;
}

}  // namespace service::access
