// A file written whole or not at all: the text goes to a temporary file beside it, made before
// the switch is asked (so that a file that cannot be written is known first), which replaces the
// file only at the end.
#pragma once

#include <string>

namespace cli {

class FileReplacement {
public:
    // Makes the temporary file; throws Failure (kExitUsage) when it cannot.
    explicit FileReplacement(const std::string& path);
    // Removes the temporary file unless it replaced the file.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Writes `text` and puts it in the file's place; throws Failure (kExitUsage) when it cannot.
    void Commit(const std::string& text);

private:
    std::string m_path;
    std::string m_temporary;
    bool m_bDone = false;
};

}  // namespace cli
