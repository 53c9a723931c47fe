// The order of the calls that make a write last: the new text synced, then renamed over the file,
// then the directory synced. A power cut cannot be had in a test; the calls can be seen. This
// program's own fsync and rename take the place of the C library's for every caller in it (the
// library under test is linked in statically), note the call, and do it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/WholeFile.h"
#include "support/TempFolder.h"

namespace {

std::vector<std::string>* g_calls = nullptr;

// The path an open descriptor names.
std::string PathOf(int fd) {
    std::array<char, 4096> path{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : "fd " + link;
}

// The name in `dir` that `path` has, with a temporary file's random letters left out.
std::string Shown(const std::filesystem::path& dir, const std::string& path) {
    if (path == dir.string())
        return "DIR";
    std::string name = std::filesystem::path(path).filename().string();
    if (name.starts_with('.') && name.size() > 7)
        name = name.substr(0, name.size() - 6) + "XXXXXX";
    return name;
}

}  // namespace

extern "C" int fsync(int fd) {
    if (g_calls != nullptr)
        g_calls->push_back("fsync " + PathOf(fd));
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) noexcept {
    if (g_calls != nullptr)
        g_calls->push_back(std::string("rename ") + from + " " + to);
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

TEST(WholeFileSync, TheTextIsSyncedBeforeItsRenameAndTheDirectoryAfter) {
    const TempFolder folder("korvex-sync");
    const std::filesystem::path dir = std::filesystem::canonical(folder.Path());
    const std::string path = (dir / "scenes.json").string();
    for (const char* text : {"{}\n", "{\"Film\":{\"1\":3}}\n"}) {
        SCOPED_TRACE(text);
        std::vector<std::string> calls;
        g_calls = &calls;
        files::WriteWhole(path, text);
        g_calls = nullptr;
        std::vector<std::string> shown;
        for (const std::string& call : calls) {
            const std::size_t space = call.find(' ');
            std::string line = call.substr(0, space);
            std::string rest = call.substr(space + 1);
            while (!rest.empty()) {
                const std::size_t next = rest.find(' ');
                line += " " + Shown(dir, rest.substr(0, next));
                rest = next == std::string::npos ? "" : rest.substr(next + 1);
            }
            shown.push_back(line);
        }
        EXPECT_EQ(shown, (std::vector<std::string>{"fsync .scenes.json.XXXXXX",
                                                   "rename .scenes.json.XXXXXX scenes.json",
                                                   "fsync DIR"}));
    }
}

}  // namespace
