// A settings file written whole or not at all (files::Replacement): the temporary file is made
// before the switch is asked, so that a file that cannot be written is known first, and it
// replaces the file only at the end.
#pragma once

#include <optional>
#include <string>

#include "files/WholeFile.h"

namespace cli {

class FileReplacement {
public:
    // Makes the temporary file; throws Failure (kExitUsage) when it cannot.
    explicit FileReplacement(const std::string& path);

    // Writes `text` and puts it in the file's place; throws Failure (kExitUsage) when it cannot.
    void Commit(const std::string& text);

private:
    std::optional<files::Replacement> m_replacement;
};

}  // namespace cli
