// The tokens korvexd takes and the role of each: a tokens file, one token a line (`NAME ROLE
// SECRET`, the secret in the clear or as `sha256:` and its 64 hex digits; `#` comments and blank
// lines), and the one token of a --token-file, the admin named "token". A token is kept as its
// SHA-256 only; no text of this file shows a secret.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/access/Role.h"
#include "service/access/Sha256.h"

namespace service::access {

// A shorter token could be guessed; 16 bytes of base64 are 96 bits.
inline constexpr std::size_t kMinSecretLength = 16;
inline constexpr std::size_t kMaxNameLength = 40;
inline constexpr std::string_view kDigestPrefix = "sha256:";
// The name of a --token-file's token.
inline constexpr std::string_view kOldTokenName = "token";

// Returns why `name` cannot name a token (1 to kMaxNameLength letters, digits, - _ .: it is
// shown in history and in refusals), or "".
std::string NameProblem(std::string_view name);
// Returns why `secret` cannot be a token in the clear (kMinSecretLength bytes or more of
// printable ASCII but ; , " \: it travels in a header and a cookie), or "". Never shows it.
std::string SecretProblem(std::string_view secret);

struct Token {
    std::string name;
    Role role;
    Digest digest;      // of the secret
    std::string where;  // FILE:LINE, or --token-file FILE
};

class Tokens {
public:
    // Returns why `token` cannot be added (its name or its secret is another token's), or "".
    std::string Add(Token token);

    // The token whose secret `presented` is, or nullptr. Every token is compared, each in
    // constant time, so the time says nothing of how close a guess came.
    const Token* Match(std::string_view presented) const;

    const std::vector<Token>& All() const { return m_tokens; }
    bool Empty() const { return m_tokens.empty(); }

private:
    std::vector<Token> m_tokens;
};

struct TokenSources {
    std::string tokensFile;    // --tokens-file; empty: none
    std::string oldToken;      // the token of --token-file, as its reader took it; empty: none
    std::string oldTokenFile;  // that file, to name it
};

// The tokens of both sources, the --token-file's first. Throws Error naming FILE:LINE (FILE
// alone for the file as a whole) and the fault; at start korvexd then does not run, on SIGHUP
// it keeps the tokens it had.
Tokens LoadTokens(const TokenSources& sources, int outputs);

}  // namespace service::access
