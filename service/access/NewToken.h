// korvexd --new-token NAME ROLE: a fresh token of 32 random bytes (URL-safe base64, no
// padding) and the tokens file's line for it, which holds its SHA-256 only.
#pragma once

#include <string>
#include <string_view>

namespace service::access {

inline constexpr std::size_t kNewTokenBytes = 32;

struct NewToken {
    std::string token;  // for the client
    std::string line;   // for the tokens file: NAME ROLE sha256:HEX
};

// Throws Error for a name or role a tokens file would refuse, or when the system gives no
// random bytes.
NewToken MakeNewToken(std::string_view name, std::string_view role, int outputs);

// What --new-token prints: the token, then the line.
std::string NewTokenText(const NewToken& made);

}  // namespace service::access
