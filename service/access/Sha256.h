// A token is kept and compared as its SHA-256, so that a tokens file need not hold a usable
// secret and a comparison takes the same time wherever a guess differs.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace service::access {

using Digest = std::array<unsigned char, 32>;

Digest Sha256(std::string_view text);
// Equal digests, compared in constant time.
bool SameDigest(const Digest& a, const Digest& b);

// 64 lowercase hex digits.
std::string Hex(const Digest& digest);
// 64 hex digits of either case; false for anything else.
bool ReadHex(std::string_view text, Digest& digest);

}  // namespace service::access
