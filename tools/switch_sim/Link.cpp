/*
 * Keeps a symlink at a fixed path for as long as the guard lives. The constructor checks what is
 * already there, then uses Retarget, which serves both to create the link and to move it later.
 * The last target set is remembered, so that the destructor can compare it with the link on disk
 * before removing it.
 */
#include "tools/switch_sim/Link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace switch_sim {

SymlinkGuard::SymlinkGuard(std::string path, std::string target) : m_path(std::move(path)) {
    struct stat existing {};
    // lstat looks at the link itself; stat would follow it and report a dangling leftover link as
    // missing.
    if (lstat(m_path.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            throw std::runtime_error(m_path + " exists and is not a symlink; not replacing it");
        }
    } else if (errno != ENOENT) {
        throw std::system_error(errno, std::generic_category(), "lstat(" + m_path + ")");
    }
    Retarget(std::move(target));
}

void SymlinkGuard::Retarget(std::string target) {
    // Made under a temporary name and renamed over the old link, so the name never points
    // nowhere while a client looks it up.
    const std::string temporary = m_path + "." + std::to_string(getpid()) + ".tmp";
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "symlink(" + temporary + ")");
    }
    if (rename(temporary.c_str(), m_path.c_str()) != 0) {
        // The unlink below may change errno, so the rename error is saved first.
        const int error = errno;
        unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), "rename(" + m_path + ")");
    }
    m_target = std::move(target);
}

SymlinkGuard::~SymlinkGuard() {
    char target[PATH_MAX];
    // readlink adds no closing NUL, so the returned length must bound the string.
    const ssize_t length = readlink(m_path.c_str(), target, sizeof target);
    if (length >= 0 && std::string(target, static_cast<std::size_t>(length)) == m_target) {
        unlink(m_path.c_str());
    }
}

}  // namespace switch_sim
