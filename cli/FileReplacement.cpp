#include "cli/FileReplacement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cli/Failure.h"

namespace cli {

FileReplacement::FileReplacement(const std::string& path)
    : m_path(path), m_temporary(path + ".XXXXXX") {
    const int fd = mkstemp(m_temporary.data());
    if (fd < 0)
        throw Failure(kExitUsage, "cannot write " + path + ": " + std::strerror(errno));
    close(fd);
}

FileReplacement::~FileReplacement() {
    if (!m_bDone)
        unlink(m_temporary.c_str());
}

void FileReplacement::Commit(const std::string& text) {
    std::ofstream out(m_temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // mkstemp makes the file private; a settings file is an ordinary document.
    const mode_t mask = umask(0);
    umask(mask);
    if (!out || chmod(m_temporary.c_str(), 0666 & ~mask) != 0 ||
        rename(m_temporary.c_str(), m_path.c_str()) != 0)
        throw Failure(kExitUsage, "cannot write " + m_path + ": " + std::strerror(errno));
    m_bDone = true;
}

}  // namespace cli
