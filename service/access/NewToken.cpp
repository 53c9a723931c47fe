/*
 * Makes a fresh token and the tokens file's line for it. Name and role pass the same checks that
 * LoadTokens applies to a line, so the line is in a form it reads back. The random bytes become
 * text first and the digest is taken of that text, because Tokens::Match hashes the text a client
 * presents.
 */
#include "service/access/NewToken.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "service/access/Error.h"
#include "service/access/Role.h"
#include "service/access/Sha256.h"
#include "service/access/Tokens.h"

namespace service::access {
namespace {

using Bytes = std::array<unsigned char, kNewTokenBytes>;

Bytes RandomBytes() {
    Bytes bytes{};
    std::size_t got = 0;
    // getrandom may hand over fewer bytes than asked for, or be interrupted by a signal, so the
    // loop asks for the rest until all 32 are there.
    while (got < bytes.size()) {
        // The kernel's pool, which blocks only before it is first seeded at boot.
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(std::string("no random bytes from the system: ") + std::strerror(errno));
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

// RFC 4648's URL-safe alphabet, without padding: a token fits a header, a cookie and a shell.
std::string Base64Url(const Bytes& bytes) {
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, cut from the top into four characters of 6 bits; 32 bytes hold
        // ten such groups, 40 characters.
        const unsigned value = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text += kAlphabet[(value >> shift) & 0x3F];
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        // The 2 bytes left of 32 fill the upper 16 of the 24 bits and take three characters, 43 in
        // all; a single byte left would take two.
        const unsigned value = bytes[i] << 16 | (left == 2 ? bytes[i + 1] << 8 : 0);
        text += kAlphabet[(value >> 18) & 0x3F];
        text += kAlphabet[(value >> 12) & 0x3F];
        if (left == 2)
            text += kAlphabet[(value >> 6) & 0x3F];
    }
    return text;
}

}  // namespace

NewToken MakeNewToken(std::string_view name, std::string_view role, int outputs) {
    if (std::string why = NameProblem(name); !why.empty())
        throw Error("--new-token: " + why);
    Role read;
    if (std::string why = ReadRole(role, outputs, read); !why.empty())
        throw Error("--new-token: " + why);
    NewToken made;
    made.token = Base64Url(RandomBytes());
    made.line = std::string(name) + " " + RoleText(read) + " " + std::string(kDigestPrefix) +
                Hex(Sha256(made.token));
    return made;
}

std::string NewTokenText(const NewToken& made) {
    return made.token + "\n" + made.line + "\n";
}

}  // namespace service::access
