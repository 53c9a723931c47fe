// Owns a file descriptor and closes it.
#pragma once

#include <unistd.h>

#include <utility>

namespace switch_sim {

// Move-only, so a descriptor has one holder at a time and the last one closes it; -1 or any
// negative value means empty.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        // The descriptor held before stays open until other is destroyed; self-move changes
        // nothing.
        std::swap(m_fd, other.m_fd);
        return *this;
    }

    int Get() const { return m_fd; }

private:
    int m_fd = -1;
};

}  // namespace switch_sim
