// A file written whole or not at all: the text goes to a temporary file beside it (".NAME.XXXXXX"
// in the same directory), which is synced and renamed over the file, and the directory is
// synced, so that after a crash or a power cut the file is the old one or the new one, whole.
// The file keeps its mode; a new one gets 0666 less the umask; a private file (a key) gets 0600
// whatever it had, from its first byte on. And a file read whole.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// "cannot write PATH: REASON", REASON being the system's text for the call that failed.
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Access { kKeepMode, kPrivate };

class Replacement {
public:
    // Makes the temporary file now, so that a file that cannot be written is known before
    // anything else is done. Throws WriteError.
    explicit Replacement(std::string path, Access access = Access::kKeepMode);
    // Removes the temporary file unless it took the file's place.
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Writes `text` and puts it in the file's place. Throws WriteError; the file is then as it
    // was and the temporary file is gone.
    void Commit(std::string_view text);

private:
    void Discard();

    std::string m_path;
    std::string m_temporary;
    int m_fd = -1;
    Access m_access;
};

// Replacement(path, access).Commit(text).
void WriteWhole(const std::string& path, std::string_view text, Access access = Access::kKeepMode);

// Temporary files of `path` that a write cut short (a kill, a crash) left behind. Only names of
// the pattern above are taken: ".NAME." and six letters or digits. Returns the paths removed.
std::vector<std::string> RemoveStaleTemporaries(const std::string& path);

// The file's whole text; returns why it cannot be read (the system's text, e.g. "Permission
// denied"), or "" with `text` set. Reads at most `limit` bytes: a longer file is refused.
std::string ReadWhole(const std::string& path, std::string& text, std::size_t limit);

// A secret kept as the first line of a file (a password): without its line end. Returns why it
// cannot be had ("cannot be read: ...", "the first line is empty"), or "" with `line` set.
std::string ReadFirstLine(const std::string& path, std::string& line, std::size_t limit);

}  // namespace files
