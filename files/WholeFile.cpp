/*
 * Replaces files whole and reads them whole. A Replacement creates a temporary file with a random
 * name beside the target; Commit, which works once, gives it its mode, writes and syncs it and
 * renames it over the target, so a reader finds either the old content or the new. If it is
 * dropped uncommitted or a step up to the rename fails, the temporary is removed and the target
 * keeps its content. RemoveStaleTemporaries clears up temporaries left by a process that ended in
 * between, recognising them by the name pattern that Prefix and RandomSuffix make.
 */
#include "files/WholeFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace files {
namespace {

constexpr std::size_t kSuffixLength = 6;
constexpr char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameTries = 100;

std::string Directory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For conf/a.json this gives "conf/.a.json." and the suffix follows. The temporary must be in the
// target's own directory, since rename cannot cross file systems. RemoveStaleTemporaries builds
// the same pattern itself, so both have to change together.
std::string Prefix(const std::string& path) {
    const std::string directory = Directory(path);
    return (directory == "/" ? "" : directory) + "/." + BaseName(path) + ".";
}

bool IsSuffixLetter(char ch) {
    return ch != '\0' && std::strchr(kSuffixLetters, ch) != nullptr;
}

std::string RandomSuffix() {
    unsigned char bytes[kSuffixLength] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // The size of kSuffixLetters includes its NUL, hence the - 1 below: with 62 letters, byte 70
    // picks index 8, an I.
    std::string suffix;
    for (const unsigned char byte : bytes)
        suffix.push_back(kSuffixLetters[byte % (sizeof kSuffixLetters - 1)]);
    return suffix;
}

// Takes the error code as an argument because the cleanup before it may change errno.
[[noreturn]] void Fail(const std::string& path, int code) {
    throw WriteError("cannot write " + path + ": " + std::strerror(code));
}

}  // namespace

Replacement::Replacement(std::string path, Access access)
    : m_path(std::move(path)), m_access(access) {
    // Made with O_EXCL and mode 0666, so that the umask applies as to any new file (mkstemp's
    // 0600 would have to be widened by reading the umask, which changes it); a private one with
    // 0600, so that nobody else can open it while it is written.
    const mode_t mode = access == Access::kPrivate ? 0600 : 0666;
    // Only a name already taken is worth another try; any other error ends the loop and is
    // reported.
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        std::string name = Prefix(m_path) + RandomSuffix();
        m_fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_temporary = std::move(name);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    Fail(m_path, errno);
}

Replacement::~Replacement() {
    Discard();
}

void Replacement::Discard() {
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty())
        unlink(m_temporary.c_str());
    m_temporary.clear();
}

void Replacement::Commit(std::string_view text) {
    if (m_temporary.empty())
        throw std::logic_error("a replacement of " + m_path + " committed twice");
    // A target that exists as a regular file passes its permission bits on; without one, the mode
    // from the constructor stays.
    struct stat old {};
    // A private file is 0600 even under a umask that would take the owner's rights away.
    const bool modeFailed = m_access == Access::kPrivate
                                ? fchmod(m_fd, 0600) != 0
                                : stat(m_path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
                                      fchmod(m_fd, old.st_mode & 07777) != 0;
    if (modeFailed) {
        const int code = errno;
        Discard();
        Fail(m_path, code);
    }
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(m_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            Discard();
            Fail(m_path, code);
        }
        done += static_cast<std::size_t>(n);
    }
    // Synced before the rename: after a power cut the file is the old one or the new one whole.
    // A close can report a write that failed late (NFS, quotas).
    const int fd = m_fd;
    // Forgotten before the close, so that Discard cannot close the number a second time, when
    // another thread may have been given it.
    m_fd = -1;
    if (fsync(fd) != 0) {
        const int code = errno;
        close(fd);
        Discard();
        Fail(m_path, code);
    }
    if (close(fd) != 0 || rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        const int code = errno;
        Discard();
        Fail(m_path, code);
    }
    // Marks the commit as done: Discard has no name to unlink, and a second Commit throws.
    m_temporary.clear();
    // The rename lasts once the directory is synced. The file is in place whatever this says,
    // so a failure here is not one of the write.
    const int directory = open(Directory(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
}

void WriteWhole(const std::string& path, std::string_view text, Access access) {
    Replacement(path, access).Commit(text);
}

// Goes by name and file type and cannot tell a leftover from a temporary still being written, so
// call it while no Replacement of this path is open.
std::vector<std::string> RemoveStaleTemporaries(const std::string& path) {
    const std::string prefix = "." + BaseName(path) + ".";
    std::vector<std::string> removed;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(Directory(path), error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix))
            continue;
        bool ours = true;
        for (std::size_t i = prefix.size(); i < name.size(); ++i)
            ours = ours && IsSuffixLetter(name[i]);
        if (ours && entry->is_regular_file(error) && unlink(entry->path().c_str()) == 0)
            removed.push_back(entry->path().string());
    }
    return removed;
}

// Returns an empty string on success and the reason otherwise; `text` is changed only on success.
std::string ReadWhole(const std::string& path, std::string& text, std::size_t limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    std::string read;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            close(fd);
            return std::strerror(code);
        }
        if (n == 0)
            break;
        // Tested before appending, so the text cannot grow past `limit`; a file of exactly `limit`
        // bytes is accepted.
        if (read.size() + static_cast<std::size_t>(n) > limit) {
            close(fd);
            return "larger than " + std::to_string(limit) + " bytes";
        }
        read.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    text = std::move(read);
    return {};
}

// `limit` holds for the whole file and not for the line. Without a line end the whole text is the
// line, and the CR of a CR LF is dropped.
std::string ReadFirstLine(const std::string& path, std::string& line, std::size_t limit) {
    std::string text;
    if (std::string why = ReadWhole(path, text, limit); !why.empty())
        return "cannot be read: " + why;
    line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        return "the first line is empty";
    return {};
}

}  // namespace files
