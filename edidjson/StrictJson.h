// One JSON document, strictly as RFC 8259 writes it and nothing more: no comments, no text after
// the value (nor after a NUL byte), no leading zeros or bare signs in numbers, no raw control
// characters in strings, UTF-8 only, no duplicate member names; an object or an array at the
// top, nested at most kMaxJsonDepth deep, so that no document can exhaust the reader's stack.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace edidjson {

inline constexpr int kMaxJsonDepth = 64;

// "LINE:COLUMN: message" of the first fault (lines and columns from 1, columns in bytes).
struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The document; the offsets of its values are those of `text`. Throws JsonError.
Json::Value ParseStrictJson(std::string_view text);

// The bytes of the UTF-8 character `text` starts with (no overlong form, no surrogate, nothing
// beyond U+10FFFF); 0 when it starts with none.
std::size_t Utf8Length(std::string_view text);

}  // namespace edidjson
