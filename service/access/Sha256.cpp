/*
 * Computes SHA-256 digests through OpenSSL, compares them, and converts them to hex and back. A
 * tokens file's digest comes in through ReadHex and a secret through Sha256; both end as the same
 * 32 bytes, so SameDigest can compare either kind.
 */
#include "service/access/Sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "service/access/Error.h"

namespace service::access {
namespace {

// The value 0 to 15 of a hex digit, or -1 for any other character.
int HexValue(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

}  // namespace

Digest Sha256(std::string_view text) {
    Digest digest{};
    unsigned int size = 0;
    // Fails only when the library cannot run at all (out of memory, a broken provider).
    if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size())
        throw Error("OpenSSL cannot compute SHA-256");
    return digest;
}

bool SameDigest(const Digest& a, const Digest& b) {
    // CRYPTO_memcmp goes through all the bytes, where memcmp may stop at the first difference.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Hex(const Digest& digest) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

bool ReadHex(std::string_view text, Digest& digest) {
    // Besides refusing a wrong length, this keeps the indexes below, up to 63, inside the text.
    if (text.size() != 2 * digest.size())
        return false;
    // Filled apart, so `digest` is unchanged when a later character is no hex digit.
    Digest read{};
    for (std::size_t i = 0; i < read.size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // "a7" gives 10 and 7, and 10 << 4 | 7 is 167.
        read[i] = static_cast<unsigned char>(high << 4 | low);
    }
    digest = read;
    return true;
}

}  // namespace service::access
