// The --link symlink to the pseudo-terminal: a fixed name for tests and for the program's
// port setting, whatever pts number the kernel hands out.
#pragma once

#include <string>

namespace switch_sim {

class SymlinkGuard {
public:
    // Replaces a symlink left by an earlier run; refuses to replace anything else.
    // Throws std::system_error naming the call, or std::runtime_error.
    SymlinkGuard(std::string path, std::string target);
    // Removes the link unless someone has pointed it elsewhere since.
    ~SymlinkGuard();
    // Points the link to another target, with no moment at which the name is missing.
    void Retarget(std::string target);
    SymlinkGuard(const SymlinkGuard&) = delete;
    SymlinkGuard& operator=(const SymlinkGuard&) = delete;

private:
    std::string m_path;
    std::string m_target;
};

}  // namespace switch_sim
