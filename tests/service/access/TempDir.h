// A directory of the test's own under /tmp, removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace access_test {

// Ties a uniquely named directory to the life of one object, which tests use to build paths and
// write files in it.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/korvex-access-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code form reports a failure instead of throwing out of a destructor.
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }
    std::string Write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }

private:
    std::string m_path;
};

}  // namespace access_test
