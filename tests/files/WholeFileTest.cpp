// A file written whole: the new text or the old, never a part, never a temporary file left, and
// the file's mode kept (a private one's 0600); what a cut-short write left behind is cleared; a
// file read whole says why it cannot be.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/WholeFile.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Runs the whole-file functions against a real directory and judges them by what is left there:
// contents, mode and the list of names. Write puts the earlier state in place with a plain stream,
// not through the functions under test; Read, Mode and Names then look at the outcome. Failures
// are real ones, brought about by a size limit, a directory in the way or a missing parent, and
// their messages are compared with strerror's text.
class WholeFileTest : public testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified, so sorting is what lets callers compare with a fixed
        // list. Dot files are listed too, which is how a leftover temporary shows up.
        std::sort(names.begin(), names.end());
        return names;
    }
    mode_t Mode(const std::string& name) const {
        struct stat status {};
        EXPECT_EQ(stat(Path(name).c_str(), &status), 0);
        // Drops the file type bits and keeps the permissions with setuid, setgid and sticky. If
        // stat failed, the zeroed status gives 0.
        return status.st_mode & 07777;
    }

    // Must stay declared before dir, whose initializer calls folder.Path(); members are
    // initialized in declaration order.
    TempFolder folder{"korvex-files"};
    fs::path dir = folder.Path();
};

TEST_F(WholeFileTest, ANewFileGetsTheUmasksModeAndAnOldOneKeepsItsOwn) {
    // The umask belongs to the whole process, so it is put back right after the write. 0666 less
    // 027 gives the 0640 expected below.
    const mode_t mask = umask(027);
    files::WriteWhole(Path("new.json"), "{}\n");
    umask(mask);
    EXPECT_EQ(Read("new.json"), "{}\n");
    EXPECT_EQ(Mode("new.json"), 0640u);

    Write("old.json", "old");
    ASSERT_EQ(chmod(Path("old.json").c_str(), 0604), 0);
    // The length is given because a plain literal would end at the NUL: 3 + 1 + 4 = 8 bytes.
    const std::string text("new\0text", 8);
    files::WriteWhole(Path("old.json"), text);
    EXPECT_EQ(Read("old.json"), text);
    EXPECT_EQ(Mode("old.json"), 0604u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"new.json", "old.json"}));
}

TEST_F(WholeFileTest, APrivateFileIsTheOwnersAloneWhateverTheUmaskOrItsOldMode) {
    // With nothing masked, 0600 can only come from the private access asked for.
    const mode_t mask = umask(0);
    files::WriteWhole(Path("new.key"), "key", files::Access::kPrivate);
    Write("old.key", "old");
    ASSERT_EQ(chmod(Path("old.key").c_str(), 0644), 0);
    files::WriteWhole(Path("old.key"), "key", files::Access::kPrivate);
    // A umask that takes the owner's own rights does not leave a key it cannot read.
    umask(0277);
    // A file merely created as 0600 would come out as 0400 under this umask.
    files::WriteWhole(Path("masked.key"), "key", files::Access::kPrivate);
    umask(mask);
    for (const char* name : {"new.key", "old.key", "masked.key"}) {
        EXPECT_EQ(Read(name), "key") << name;
        EXPECT_EQ(Mode(name), 0600u) << name;
    }
}

TEST_F(WholeFileTest, AFileSizeLimitLeavesTheOldFileWholeAndNoTemporary) {
    const std::string old = "{\"inputs\":{\"1\":\"Blu-ray\"}}\n";
    Write("labels.json", old);
    const std::string path = Path("labels.json");
    // A full disk as the write sees it: the limit refuses the write with EFBIG once the
    // signal it would raise is ignored.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The limit and the ignored signal are set in a child so that the test process keeps its own;
    // a lowered hard limit cannot normally be raised again.
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            files::WriteWhole(path, std::string(65536, 'x'));
        } catch (const files::WriteError& error) {
            const std::string expected = "cannot write " + path + ": " + std::strerror(EFBIG);
            // _exit skips destructors and exit handlers, so the child does not tear down the
            // fixture that the parent still needs.
            _exit(error.what() == expected ? 0 : 2);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written past the limit; 2: another message";
    EXPECT_EQ(Read("labels.json"), old);
    EXPECT_EQ(Names(), std::vector<std::string>{"labels.json"});
}

TEST_F(WholeFileTest, AFailedRenameLeavesNoTemporary) {
    // A file cannot be renamed over a directory, so the write gets as far as the rename and fails
    // there. The inner directory shows that the target was left alone.
    fs::create_directories(dir / "settings.json" / "inside");
    try {
        files::WriteWhole(Path("settings.json"), "{}");
        FAIL() << "written";
    } catch (const files::WriteError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot write " + Path("settings.json") + ": " + std::strerror(EISDIR));
    }
    EXPECT_TRUE(fs::exists(dir / "settings.json" / "inside"));
    EXPECT_EQ(Names(), std::vector<std::string>{"settings.json"});
}

TEST_F(WholeFileTest, TheTemporaryIsMadeFirstAndGoesWhenNothingIsCommitted) {
    try {
        // The missing parent makes the constructor itself throw, and the message names the target,
        // not the temporary.
        files::Replacement replacement(Path("missing/settings.json"));
        FAIL() << "made";
    } catch (const files::WriteError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot write " + Path("missing/settings.json") + ": " + std::strerror(ENOENT));
    }
    Write("settings.json", "old");
    {
        files::Replacement replacement(Path("settings.json"));
        // The old file and the temporary; leaving the scope without a commit must remove the
        // latter.
        EXPECT_EQ(Names().size(), 2u);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(Read("settings.json"), "old");
}

TEST_F(WholeFileTest, OnlyTemporariesOfTheFileItselfAreRemovedAsStale) {
    struct Case {
        const char* name;
        bool removed;
    };
    // A stale name is a dot, the file's name, a dot and exactly six letters or digits: AbC12 has
    // five, AbC1234 seven, and AbC-12 has six characters but one is a hyphen.
    const Case cases[] = {
        {".labels.json.AbC123", true},  {".labels.json.zzzzzz", true},
        {".labels.json.AbC12", false},  {".labels.json.AbC1234", false},
        {".labels.json.AbC-12", false}, {"labels.json.AbC123", false},
        {".scenes.json.AbC123", false}, {".labels.json", false},
        {"labels.json", false},         {"labels.json.bad", false},
    };
    std::vector<std::string> kept;
    std::vector<std::string> removed;
    for (const Case& c : cases) {
        Write(c.name, "x");
        (c.removed ? removed : kept).push_back(c.name);
    }
    // The name fits the pattern, Dir123 being six characters, but a directory must be kept.
    fs::create_directory(dir / ".labels.json.Dir123");
    kept.push_back(".labels.json.Dir123");

    std::vector<std::string> said = files::RemoveStaleTemporaries(Path("labels.json"));
    for (std::string& path : said)
        path = fs::path(path).filename().string();
    std::sort(said.begin(), said.end());
    std::sort(removed.begin(), removed.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(said, removed);
    EXPECT_EQ(Names(), kept);
}

TEST_F(WholeFileTest, AFileReadWholeOrWhyNot) {
    const std::string text("token\0with a NUL\n", 17);
    Write("token", text);
    std::string read;
    EXPECT_EQ(files::ReadWhole(Path("token"), read, 17), "");
    EXPECT_EQ(read, text);
    read = "unchanged";
    // The limit is inclusive: 17 bytes pass with 17 and are refused with 16. An empty result means
    // success.
    EXPECT_EQ(files::ReadWhole(Path("token"), read, 16), "larger than 16 bytes");
    EXPECT_EQ(files::ReadWhole(Path("missing"), read, 100), std::strerror(ENOENT));
    EXPECT_EQ(files::ReadWhole(dir.string(), read, 100), std::strerror(EISDIR));
    // Checked after all three failures: none of them may touch the caller's string.
    EXPECT_EQ(read, "unchanged");
}

}  // namespace
