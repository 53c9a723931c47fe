/*
 * Builds the quoted text in one pass, byte by byte.
 */
#include "serial/LogText.h"

namespace serial {

std::string LogText(std::string_view bytes, std::size_t limit) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        // Unsigned, so that byte 0xE9 gives the digit indexes 14 and 9; where char is signed, the
        // shift would give a negative index.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0F];
        }
    }
    return text + (bytes.size() > limit ? "...\"" : "\"");
}

}  // namespace serial
