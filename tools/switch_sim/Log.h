// The emulator's log: one time-stamped line per event, flushed at once so that a test or a
// second terminal can follow it live.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace switch_sim {

class Log {
public:
    // An empty path logs to standard error. Throws std::system_error if the file cannot be
    // opened.
    explicit Log(const std::string& path);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void Line(std::string_view text);

private:
    std::FILE* m_file;
};

// The text in double quotes, with line ends, control and non-ASCII bytes escaped, so a frame
// full of junk still makes one readable line.
std::string Quoted(std::string_view text);

}  // namespace switch_sim
