// The labels and scenes kept between runs: what is written is read back by the next run, a
// file that cannot be taken is set aside and never lost, a failed write changes nothing, what a
// killed write left is cleared, and one directory serves one korvexd at a time.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "service/state/StateStore.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using service::Labels;
using service::RouteSet;
using service::Scenes;
using service::StateStore;

// Each test gets its own temporary folder. dir lies two levels below it and is not created here,
// so a test that never calls Write also shows that the store makes the whole path itself.
class StateStoreTest : public testing::Test {
protected:
    void SetUp() override { dir = m_root / "korvex" / "room"; }

    // May be called before any store exists, since it makes the directory first. An existing file
    // is replaced, and binary mode keeps bytes such as NUL and 0xFF as given.
    void Write(const std::string& file, const std::string& text) const {
        fs::create_directories(dir);
        std::ofstream(dir / file, std::ios::binary) << text;
    }
    // A missing file reads as an empty string, just as an empty file does; use fs::exists where
    // the difference matters.
    std::string Read(const std::string& file) const {
        std::ifstream in(dir / file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // What the directory holds besides the two files, their set-aside copies and the lock.
    std::vector<std::string> Strays() const {
        std::vector<std::string> strays;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename();
            // locks.json and history.json are not in this list, so an empty result also shows that
            // the store did not write them unasked.
            if (name != "labels.json" && name != "scenes.json" && name != "korvexd.lock" &&
                !name.ends_with(".bad"))
                strays.push_back(name);
        }
        return strays;
    }

    // Filled in SetUp and not by an initializer: m_root is declared after it and so is not yet
    // constructed when dir is.
    fs::path dir;

private:
    // Must stay above m_root, which takes its path from it; members are initialized in the order
    // they are declared.
    TempFolder m_folder{"korvexd-state"};
    fs::path m_root = m_folder.Path();
};

TEST_F(StateStoreTest, WhatIsWrittenIsWhatTheNextRunReads) {
    Labels labels;
    // The arrays count from 0 and the files from 1: inputs[0] is "1" under "inputs" in
    // labels.json.
    labels.inputs[0] = "Blu-ray";
    // The label holds a two-byte UTF-8 character. The literal is split after it because the "c" of
    // "ctor" is a hex digit and would otherwise be read as part of the \xAD escape.
    labels.outputs[3] =
        "Proje\xC2\xAD"
        "ctor";
    {
        // The inner block destroys this store before the next one loads; while it lived, the
        // second Load on the same directory would be refused.
        StateStore store(dir.string());
        store.Load();
        EXPECT_EQ(store.GetLabels(), Labels{});
        EXPECT_TRUE(store.GetScenes().empty());
        store.SetLabels(labels);
        store.PutScene("Film", {{1, 3}, {2, 3}});
        store.PutScene("Caf\xC3\xA9 news", {{4, 1}});
        // Putting a scene under a name already used replaces its routes and does not merge them:
        // of {1→3, 2→3} followed by {1→2} only 1→2 is left, and output 2 is no longer part of the
        // scene.
        store.PutScene("Film", {{1, 2}});
        store.PutScene("Quiz", {{3, 4}});
        EXPECT_TRUE(store.DeleteScene("Quiz"));
        EXPECT_FALSE(store.DeleteScene("Quiz"));
    }
    StateStore next(dir.string());
    next.Load();
    EXPECT_EQ(next.GetLabels(), labels);
    EXPECT_EQ(next.GetScenes(), (Scenes{{"Film", {{1, 2}}}, {"Caf\xC3\xA9 news", {{4, 1}}}}));
    EXPECT_EQ(Strays(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "labels.json.bad"));
    EXPECT_FALSE(fs::exists(dir / "scenes.json.bad"));
}

struct DamagedCase {
    const char* name;
    const char* file;
    // A std::string and not a const char*, since one of the texts carries a NUL in its middle and
    // would be cut there.
    std::string text;
};

// Each case pairs one damaged file with a good one of the other kind, to show that damage to one
// does not cost the user the other.
TEST_F(StateStoreTest, ADamagedFileIsKeptAsBadAndItsDefaultsAreUsed) {
    const std::string scenes = R"({"Film":{"1":3,"2":3},"News":{"4":1}})";
    const std::string labels = R"({"inputs":{"1":"Blu-ray"},"outputs":{"1":"Projector"}})";
    std::string tooMany = "{";
    // The <= is meant: it gives kMaxScenes + 1 scenes, named "0" up to the limit itself, which is
    // one more than may be kept.
    for (std::size_t i = 0; i <= service::kMaxScenes; ++i)
        tooMany += (i ? ",\"" : "\"") + std::to_string(i) + "\":{\"1\":1}";
    tooMany += "}";
    // The texts nested 1001 deep go just past JsonCpp's default limit of 1000 levels, where its
    // reader throws an exception instead of returning a parse error; Load has to treat both as
    // damage.
    const DamagedCase cases[] = {
        {"scenes cut in half", "scenes.json", scenes.substr(0, scenes.size() / 2)},
        {"scenes empty", "scenes.json", ""},
        {"scenes not an object", "scenes.json", "[]"},
        {"a scene routes output 5", "scenes.json", R"({"Film":{"5":1}})"},
        {"a scene's name with a slash", "scenes.json", R"({"a/b":{"1":1}})"},
        {"more scenes than are kept", "scenes.json", tooMany},
        {"labels cut in half", "labels.json", labels.substr(0, labels.size() / 2)},
        {"labels with an unknown member", "labels.json", R"({"input":{"1":"x"}})"},
        {"labels not UTF-8", "labels.json", "{\"inputs\":{\"1\":\"\xFF\"}}"},
        {"labels nested 1001 deep", "labels.json",
         "{\"inputs\":" + std::string(1001, '[') + std::string(1001, ']') + "}"},
        {"scenes nested 1001 deep", "scenes.json", std::string(1001, '{')},
        {"scenes with a comment", "scenes.json", "{\"Film\":{\"1\":3} /* film */}"},
        {"labels with text after a NUL", "labels.json", labels + std::string(1, '\0') + "{"},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        const bool damagedScenes = std::string(c.file) == "scenes.json";
        Write("labels.json", damagedScenes ? labels : c.text);
        Write("scenes.json", damagedScenes ? c.text : scenes);

        {
            StateStore store(dir.string());
            store.Load();
            // The copy must match byte for byte and the original name must be free again: the file
            // is moved, not rewritten.
            EXPECT_EQ(Read(std::string(c.file) + ".bad"), c.text);
            EXPECT_FALSE(fs::exists(dir / c.file));
            // The other file is taken as it is.
            EXPECT_EQ(store.GetScenes().empty(), damagedScenes);
            // With damaged scenes the labels must differ from the defaults, so both sides are
            // false; with damaged labels they must equal them, so both are true.
            EXPECT_EQ(store.GetLabels() == Labels{}, !damagedScenes);

            // The next write starts a good file beside the one set aside.
            store.PutScene("Late", {{2, 2}});
        }
        StateStore next(dir.string());
        next.Load();
        EXPECT_EQ(next.GetScenes().at("Late"), (RouteSet{{2, 2}}));
        // Neither the write of "Late" nor a second start may touch the copy set aside, as it is
        // all that is left of the user's data.
        EXPECT_EQ(Read(std::string(c.file) + ".bad"), c.text);
    }
}

// Damage is handled at two levels: a bad entry is dropped with a warning and the rest kept, while
// a file that does not parse to an object is set aside whole. No case has both dropped entries and
// setAside.
struct LocksCase {
    const char* name;
    std::string text;
    service::Locks locks;              // what the store starts with
    std::vector<std::string> dropped;  // a warning for each, naming it
    bool setAside;                     // the file did not read at all
};

TEST_F(StateStoreTest, ALockFileKeepsEachEntryThatReadsAndOneThatDoesNotReadLocksEveryOutput) {
    const std::string damaged(service::kDamagedLocksOwner);
    // A file that cannot be read at all fails towards locked: all four outputs get this owner,
    // since nobody can tell which were locked. A single bad entry leaves just its own output
    // unlocked.
    const service::Locks allDamaged{damaged, damaged, damaged, damaged};
    // Has no braces and no output 3, so that a case can add its own entry for 3 and close the
    // object, or wrap the text wrongly.
    const std::string good = R"("1":{"by":"10.0.0.7"},"2":{"by":"mqtt"},"4":{"by":"10.0.0.9"})";
    // Locks are listed by output from 1 to 4, with "" for unlocked. The truncated text keeps 20
    // characters and so ends inside the first owner, right after 10.0.0.7. A null is a valid entry
    // for output 3, yet "0":null still brings a warning because of its key.
    const LocksCase cases[] = {
        {"all good", "{" + good + R"(,"3":null})", {"10.0.0.7", "mqtt", "", "10.0.0.9"}, {}, false},
        {"one bad entry among three good ones",
         "{" + good + R"(,"3":{"by":7}})",
         {"10.0.0.7", "mqtt", "", "10.0.0.9"},
         {"output 3: "},
         false},
        {"entries of the wrong types",
         R"({"1":"10.0.0.7","2":{"by":""},"3":{"by":"10.0.0.8"},"4":[{"by":"x"}]})",
         {"", "", "10.0.0.8", ""},
         {"output 1: ", "output 2: ", "output 4: "},
         false},
        {"an owner with a control character",
         R"({"1":{"by":"a\nb"},"2":{"by":"mqtt"}})",
         {"", "mqtt", "", ""},
         {"output 1: "},
         false},
        {"an unknown output",
         R"({"7":{"by":"10.0.0.7"},"0":null,"1":{"by":"10.0.0.7"}})",
         {"10.0.0.7", "", "", ""},
         {"\"0\" is not an output", "\"7\" is not an output"},
         false},
        {"not an object", "[" + good + "]", allDamaged, {}, true},
        {"a list", "[]", allDamaged, {}, true},
        {"truncated", ("{" + good).substr(0, 20), allDamaged, {}, true},
        {"empty", "", allDamaged, {}, true},
        {"not JSON", "locked", allDamaged, {}, true},
        {"text after a NUL", "{" + good + "}" + std::string(1, '\0'), allDamaged, {}, true},
    };
    for (const LocksCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        Write("locks.json", c.text);
        // Capturing starts before the store is made and ends after it is destroyed, so the empty
        // log expected of a good file covers the store's whole life.
        testing::internal::CaptureStderr();
        {
            StateStore store(dir.string());
            store.Load();
            EXPECT_EQ(store.GetLocks(), c.locks);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        for (const std::string& dropped : c.dropped)
            EXPECT_NE(log.find("locks.json is damaged: " + dropped), std::string::npos) << log;
        EXPECT_EQ(fs::exists(dir / "locks.json.bad"), c.setAside);
        if (c.setAside) {
            EXPECT_EQ(Read("locks.json.bad"), c.text);
            EXPECT_NE(log.find("every output starts locked by \"the lock file was damaged\""),
                      std::string::npos)
                << log;
        } else if (c.dropped.empty()) {
            EXPECT_EQ(log, "");
        }
        // The next start finds the same locks: those of a damaged file hold until forced open.
        StateStore next(dir.string());
        // Nothing but Load and GetLocks was called on the first store, so the locks must last over
        // a restart without anyone setting one.
        next.Load();
        EXPECT_EQ(next.GetLocks(), c.locks);
    }
}

TEST_F(StateStoreTest, TheHistoryIsReadBackAndADamagedOneSetAside) {
    const std::string change = R"({"id":4,"time":"2026-12-17T10:42:07Z","what":"route",)"
                               R"("output":1,"input":3,"by":"api 127.0.0.1"})";
    {
        StateStore store(dir.string());
        store.Load();
        // No history is an empty array and not a null value; JsonCpp holds the two to be
        // different.
        EXPECT_EQ(store.GetHistory(), Json::Value(Json::arrayValue));
        // SetHistory takes the whole object with its "changes" member, while GetHistory returns
        // just the array inside it.
        store.SetHistory(service::ParseJson(R"({"changes":[)" + change + "]}"));
    }
    StateStore next(dir.string());
    next.Load();
    ASSERT_EQ(next.GetHistory().size(), 1u);
    EXPECT_EQ(next.GetHistory()[0], service::ParseJson(change));

    // Unlike the locks, history is taken whole or not at all: one entry without "by", one negative
    // id or the id 4 given twice sets the entire file aside.
    const std::string damaged[] = {
        "",
        R"({"changes":[)" + change,
        "[" + change + "]",
        R"({"changes":[)" + change + "," + change + "]}",
        R"({"changes":[{"id":1,"time":"2026-12-17T10:42:07Z","what":"route"}]})",
        R"({"changes":[{"id":-1,"time":"2026-12-17T10:42:07Z","what":"route","by":"x"}]})",
        R"({"changes":[],"more":1})",
    };
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text);
        fs::remove_all(dir);
        Write("history.json", text);
        StateStore store(dir.string());
        store.Load();
        EXPECT_EQ(store.GetHistory(), Json::Value(Json::arrayValue));
        EXPECT_EQ(Read("history.json.bad"), text);
    }
}

TEST_F(StateStoreTest, AFailedWriteLeavesTheStateAsItWas) {
    StateStore store(dir.string());
    store.Load();
    store.PutScene("Film", {{1, 3}});
    // With the directory gone after Load, the writes have nowhere to go, and they must not make it
    // anew. This fails for root too, which removed write permission would not.
    fs::remove_all(dir);

    Labels labels;
    labels.inputs[0] = "Blu-ray";
    EXPECT_THROW(store.SetLabels(labels), service::StoreError);
    EXPECT_THROW(store.PutScene("News", {{4, 1}}), service::StoreError);
    EXPECT_THROW(store.DeleteScene("Film"), service::StoreError);
    EXPECT_EQ(store.GetLabels(), Labels{});
    // "Film" must survive its failed deletion: what the store holds in memory may not run ahead of
    // what is on disk.
    EXPECT_EQ(store.GetScenes(), (Scenes{{"Film", {{1, 3}}}}));
}

TEST_F(StateStoreTest, TheSceneBeyondTheLastIsRefusedAndNothingWritten) {
    StateStore store(dir.string());
    store.Load();
    for (std::size_t i = 0; i < service::kMaxScenes; ++i)
        store.PutScene("Scene " + std::to_string(i), {{1, 1}});
    const std::string before = Read("scenes.json");
    // BadInput and not StoreError: the request is at fault here, not the disk. The limit is
    // checked before anything is written, so the file stays the same to the byte.
    EXPECT_THROW(store.PutScene("One too many", {{1, 1}}), service::BadInput);
    EXPECT_EQ(store.GetScenes().size(), service::kMaxScenes);
    EXPECT_EQ(Read("scenes.json"), before);
    // Replacing one that is there is no new scene.
    store.PutScene("Scene 0", {{1, 4}});
    EXPECT_EQ(store.GetScenes().at("Scene 0"), (RouteSet{{1, 4}}));
}

TEST_F(StateStoreTest, WhatAKilledWriteLeftIsRemovedAndNothingElse) {
    Write("labels.json", R"({"inputs":{"1":"Blu-ray"}})");
    // Only a leading dot, the name of a state file and a suffix together mark a leftover.
    // ".notes.json.Xy12Zq" names no state file and "labels.json.Xy12Zq" has no leading dot, so
    // both stay.
    for (const char* name :
         {".labels.json.Xy12Zq", ".scenes.json.000000", ".notes.json.Xy12Zq", "labels.json.Xy12Zq"})
        Write(name, "{\"cut");
    StateStore store(dir.string());
    store.Load();
    EXPECT_EQ(store.GetLabels().inputs[0], "Blu-ray");
    std::vector<std::string> strays = Strays();
    // A directory iterator gives names in no particular order.
    std::sort(strays.begin(), strays.end());
    EXPECT_EQ(strays, (std::vector<std::string>{".notes.json.Xy12Zq", "labels.json.Xy12Zq"}));
}

TEST_F(StateStoreTest, ASecondStoreOnTheDirectoryIsRefusedNamingTheFirst) {
    auto first = std::make_unique<StateStore>(dir.string());
    first->Load();
    // A program started by the holder does not hold the lock after it.
    char sleep[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep, seconds, nullptr};
    pid_t child = -1;
    // A child inherits descriptors that are not closed on exec, and could keep a lock alive
    // through them. This one sleeps well past the third Load, which would then be refused.
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);

    // Constructing a second store is allowed; the directory is claimed, and the refusal thrown, in
    // Load.
    StateStore second(dir.string());
    try {
        second.Load();
        ADD_FAILURE() << "two stores on one directory";
    } catch (const service::StoreError& error) {
        // Both stores live in this process, so the pid named is the test's own. The lock must
        // therefore conflict within one process, which POSIX record locks taken with fcntl do not.
        EXPECT_EQ(std::string(error.what()),
                  "the state directory " + dir.string() + " is in use by another korvexd (pid " +
                      std::to_string(getpid()) +
                      "): give each switch its own --name or --state-dir");
    }
    // Frees the directory while the refused store is still alive, so the third Load also shows
    // that a failed Load holds on to nothing.
    first.reset();
    StateStore third(dir.string());
    EXPECT_NO_THROW(third.Load());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(StateStoreTest, ADirectoryThatCannotBeMadeIsAnError) {
    // labels.json is a regular file, so no directory can be made below it, whatever the user's
    // rights.
    Write("labels.json", "{}");
    StateStore store((dir / "labels.json" / "state").string());
    EXPECT_THROW(store.Load(), service::StoreError);
}

TEST(SceneName, OneToFortyBytesOfTextWithoutSlash) {
    EXPECT_EQ(service::SceneNameProblem("Film"), "");
    // The limit counts bytes, not characters, and a name of exactly that length is still good. An
    // empty result means that there is no problem.
    EXPECT_EQ(service::SceneNameProblem(std::string(service::kMaxSceneName, 'x')), "");
    EXPECT_EQ(service::SceneNameProblem("Caf\xC3\xA9 2"), "");
    // "\xC3" opens a two-byte UTF-8 character that never ends. The last name is given its length,
    // 3, because without it the string would stop at the NUL and be the valid name "a".
    for (const std::string& name :
         {std::string(), std::string(service::kMaxSceneName + 1, 'x'), std::string("a/b"),
          std::string("a\nb"), std::string("\xC3"), std::string("a\0b", 3)})
        EXPECT_NE(service::SceneNameProblem(name), "") << name;
}

}  // namespace
