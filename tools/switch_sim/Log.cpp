/*
 * Writes stamped event lines to a file or standard error, and turns raw bytes into printable text.
 * Log picks its stream once, in the constructor, and holds it until destruction. Line writes its
 * text without escaping it; Quoted does that separately and keeps no state.
 */
#include "tools/switch_sim/Log.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#include "protocol/CommandFrame.h"

namespace switch_sim {

Log::Log(const std::string& path) : m_file(stderr) {
    if (!path.empty()) {
        m_file = std::fopen(path.c_str(), "a");
        if (m_file == nullptr) {
            throw std::system_error(errno, std::generic_category(), "fopen(" + path + ")");
        }
    }
}

Log::~Log() {
    // Standard error belongs to the whole process, so only a file opened here is closed.
    if (m_file != stderr) {
        std::fclose(m_file);
    }
}

void Log::Line(std::string_view text) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The part of a second that time_t drops: 1234567 ms since the epoch gives 567.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // A string_view need not end in NUL, so its length goes in as the precision.
    std::fprintf(m_file, "%s.%03lld %.*s\n", stamp, static_cast<long long>(millis),
                 static_cast<int>(text.size()), text.data());
    std::fflush(m_file);
}

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        // As a signed char, byte 0xE9 would be negative and shift to -2 instead of 14.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '"' || ch == '\\') {
            // Escaping the backslash itself keeps a literal backslash and "r" apart from an
            // escaped carriage return.
            out += '\\';
            out += ch;
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += "\\x";
            out += NibbleToHex(byte >> 4);
            out += NibbleToHex(byte);
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace switch_sim
