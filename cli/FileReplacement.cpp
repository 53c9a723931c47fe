/*
 * Forwards to files::Replacement and turns its WriteError into a Failure with the usage exit code
 * and the same message, so callers handle one error type.
 */
#include "cli/FileReplacement.h"

#include "cli/Failure.h"

namespace cli {

FileReplacement::FileReplacement(const std::string& path) {
    try {
        m_replacement.emplace(path);
    } catch (const files::WriteError& error) {
        throw Failure(kExitUsage, error.what());
    }
}

void FileReplacement::Commit(const std::string& text) {
    try {
        m_replacement->Commit(text);
    } catch (const files::WriteError& error) {
        throw Failure(kExitUsage, error.what());
    }
}

}  // namespace cli
