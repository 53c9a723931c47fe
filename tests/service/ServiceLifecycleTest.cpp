// korvexd's start and end: with the line share off, SIGTERM while a command waits for the
// switch, the state kept between runs, and a damaged state file met at start.
#include <sys/resource.h>
#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TempFolder.h"
#include "tests/service/ServiceFixture.h"

namespace {

namespace fs = std::filesystem;

// Runs korvexd as a real process against the switch emulator, ends it by signal, and judges it by
// its exit status, its log and the files in its state directory. The restart tests start a second
// korvexd on the same link and directory once the first has ended, and compare what it reports
// with what was stored. Tests that loop over cases end the process of one case before the next
// begins, since the cases would otherwise share a link.
std::string ReadText(const fs::path& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ServiceTest, WithTheLineShareOffTheApiRoutesAlone) {
    Start({}, {"--line-share", "off"});
    EXPECT_EQ(service->LineSharePort(), 0);
    EXPECT_NE(service->Log().find(", line share off, videohub on 127.0.0.1:" +
                                  std::to_string(service->VideohubPort()) + "; state in " +
                                  service->StateDir()),
              std::string::npos)
        << service->Log();
    // The API counts outputs and inputs from 1 and the wire from 0, so output 1 on input 2 goes
    // out as "SW 00 01L". The comparison is with the whole list, so an extra command would fail it
    // too.
    const std::vector<std::string> wire = Wire([&] {
        const HttpReply reply = Api("PUT", "/api/v1/routes", R"({"1": 2})");
        EXPECT_EQ(reply.status, 200) << reply.body << reply.error;
    });
    EXPECT_EQ(wire, std::vector<std::string>{"SW 00 01L"});
}

struct StopCase {
    std::vector<std::string> simOptions;
    const char* name;
};

TEST_F(ServiceTest, SigtermWhileACommandWaitsEndsWithStatusZero) {
    const StopCase cases[] = {
        {{"--no-ack"}, "the switch never answers"},
        {{"--delay", "300"}, "the switch answers late"},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.simOptions, {"--timeout", "10000"});
        // Sent on a connection of its own, whose answer the test does not wait for.
        const std::string request =
            "PUT /api/v1/routes HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service->ApiPort()) +
            "\r\nContent-Length: 8\r\n\r\n{\"1\": 2}";
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket client(io);
        client.connect({boost::asio::ip::make_address_v4("127.0.0.1"), service->ApiPort()});
        boost::asio::write(client, boost::asio::buffer(request));
        // The signal is sent only once the emulator has logged the command. Sent earlier, it could
        // reach korvexd before the request was read, and no command would be waiting.
        ASSERT_TRUE(sim->WaitForLog("rx \"SW 00 01L\"", 1));
        const std::optional<int> status = service->Stop(SIGTERM, std::chrono::seconds(5));
        ASSERT_TRUE(status) << "korvexd did not end\n" << service->Log();
        // Tells a normal exit from death by the signal; WEXITSTATUS below has a meaning only for a
        // normal exit.
        EXPECT_TRUE(WIFEXITED(*status)) << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << service->Log();
        // korvexd goes before the emulator whose link it uses. Left to the next Start, the
        // emulator would be replaced first, under a running service.
        service.reset();
        sim.reset();
    }
}

TEST_F(ServiceTest, LabelsScenesAndTheHistoryAreThereAfterARestart) {
    sim = std::make_unique<SwitchSim>();
    ASSERT_TRUE(sim->Started());
    service = std::make_unique<Korvexd>(sim->LinkPath());
    ASSERT_TRUE(service->Started()) << service->Log();
    ASSERT_TRUE(WaitOnline());
    const std::string stateDir = service->StateDir();
    const char* labels = R"({"inputs": {"2": "Blu-ray"}, "outputs": {"1": "Projector"}})";
    ASSERT_EQ(Api("PUT", "/api/v1/labels", labels).status, 200);
    ASSERT_EQ(Api("PUT", "/api/v1/scenes/Film", R"({"1": 2})").status, 200);
    const Json::Value before = Api("GET", "/api/v1/state").Json();
    const Json::Value history = Api("GET", "/api/v1/history").Json();
    // Makes sure the comparison at the end has entries to go through.
    ASSERT_GE(history["changes"].size(), 3u) << history;
    // The first process must have ended before the second opens the same link and state directory.
    ASSERT_TRUE(service->Stop(SIGTERM));

    const Korvexd again(sim->LinkPath(), {}, stateDir);
    ASSERT_TRUE(again.Started()) << again.Log();
    // Http with the new port, because Api() would ask the service that has just been stopped.
    const Json::Value after = Http(again.ApiPort(), "GET", "/api/v1/state").Json();
    EXPECT_EQ(after["labels"], before["labels"]);
    EXPECT_EQ(after["labels"]["inputs"]["2"], "Blu-ray");
    EXPECT_EQ(after["scenes"], JsonOf(R"({"Film": {"1": 2}})"));
    // Then the routes the new one read at its start.
    const Json::Value kept = Http(again.ApiPort(), "GET", "/api/v1/history").Json()["changes"];
    // The new process adds entries of its own, so the list may be longer, but the old entries must
    // come first and in the same order.
    ASSERT_GE(kept.size(), history["changes"].size()) << kept;
    for (Json::ArrayIndex i = 0; i < history["changes"].size(); ++i)
        EXPECT_EQ(kept[i], history["changes"][i]);
}

// The temporary files of labels.json in `dir`, with their sizes.
std::vector<std::pair<std::string, std::uintmax_t>> Temporaries(const fs::path& dir) {
    std::vector<std::pair<std::string, std::uintmax_t>> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        // The leading dot and the trailing one keep labels.json itself and labels.json.bad out of
        // the list.
        if (entry.path().filename().string().starts_with(".labels.json."))
            found.emplace_back(entry.path().string(), entry.file_size());
    }
    return found;
}

struct CutWriteCase {
    const char* name;
    // The write is refused (EFBIG, as ENOSPC on a full disk) rather than the process killed
    // by the SIGXFSZ that the file size limit raises.
    bool refused;
};

// Each case stores one set of labels, lowers the file size limit of the running korvexd, tries to
// store another, and then starts a new korvexd on what is left in the directory.
TEST_F(ServiceTest, AWriteThatFailsOrIsKilledLeavesTheLastLabelsWholeForTheNextStart) {
    // Soft limits only: a hard limit, once lowered, could not be raised again without privilege.
    constexpr rlim_t kTiny = 16;
    const CutWriteCase cases[] = {
        {"a write refused by the file size limit", true},
        {"a write killed by the file size limit", false},
    };
    sim = std::make_unique<SwitchSim>();
    ASSERT_TRUE(sim->Started());
    for (const CutWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder("korvexd-cut");
        const fs::path dir = folder.Path();
        const fs::path labels = dir / "labels.json";
        // korvexd takes the disposition from the test: an ignored signal stays ignored.
        const auto disposition = std::signal(SIGXFSZ, c.refused ? SIG_IGN : SIG_DFL);
        service =
            std::make_unique<Korvexd>(sim->LinkPath(), std::vector<std::string>{}, dir.string());
        // Put back as soon as korvexd has been started with its own copy, so that the rest of the
        // test process keeps its usual behaviour.
        std::signal(SIGXFSZ, disposition);
        ASSERT_TRUE(service->Started()) << service->Log();
        ASSERT_TRUE(WaitOnline());
        // This write comes before the limit is lowered, so there is a whole file to fall back on.
        ASSERT_EQ(Api("PUT", "/api/v1/labels", R"({"inputs": {"1": "Blu-ray"}})").status, 200);
        const std::string before = ReadText(labels);

        rlimit size{};
        rlimit core{};
        // A null new limit only reads the current one. The hard limits read here are passed back
        // unchanged below, and the soft file size limit is restored from the same value.
        ASSERT_EQ(prlimit(service->Pid(), RLIMIT_FSIZE, nullptr, &size), 0);
        ASSERT_EQ(prlimit(service->Pid(), RLIMIT_CORE, nullptr, &core), 0);
        const rlimit tiny{kTiny, size.rlim_max};
        // The default action of SIGXFSZ also dumps core; a soft limit of 0 keeps the killed case
        // from leaving one.
        const rlimit noCore{0, core.rlim_max};
        ASSERT_EQ(prlimit(service->Pid(), RLIMIT_CORE, &noCore, nullptr), 0);
        ASSERT_EQ(prlimit(service->Pid(), RLIMIT_FSIZE, &tiny, nullptr), 0);
        // The new labels take more than 16 bytes as JSON, so the write can put out at most the
        // first 16 before it is refused or killed.
        const HttpReply reply =
            Api("PUT", "/api/v1/labels", R"({"inputs": {"1": "Game console"}})");
        // Holds in both cases: the cut write must touch only a temporary file, never labels.json.
        EXPECT_EQ(ReadText(labels), before);
        std::string removed;
        if (c.refused) {
            EXPECT_EQ(reply.status, 500) << reply.body;
            EXPECT_EQ(reply.Json()["error"],
                      "cannot write " + labels.string() + ": " + std::strerror(EFBIG));
            // The refused change must not remain in memory either, or the service would report a
            // label that is not on disk.
            EXPECT_EQ(Api("GET", "/api/v1/state").Json()["labels"]["inputs"]["1"], "Blu-ray");
            EXPECT_TRUE(Temporaries(dir).empty());
            // Lifted before SIGTERM, so that the limit cannot disturb anything korvexd writes
            // while it ends.
            ASSERT_EQ(prlimit(service->Pid(), RLIMIT_FSIZE, &size, nullptr), 0);
            const std::optional<int> status = service->Stop(SIGTERM);
            ASSERT_TRUE(status);
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        } else {
            // The process died during the write, so no HTTP status came back.
            EXPECT_EQ(reply.status, 0) << reply.body;
            // korvexd should be dead already, and Stop gives the status it ended with. Had it
            // still been running, the signal found below would be SIGKILL and not SIGXFSZ.
            const std::optional<int> status = service->Stop(SIGKILL);
            ASSERT_TRUE(status);
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGXFSZ) << *status;
            // What the write had put out before it was cut.
            const auto left = Temporaries(dir);
            ASSERT_EQ(left.size(), 1u);
            EXPECT_LE(left[0].second, kTiny);
            // Remembered for the log check after the restart; it stays empty in the refused case,
            // where the service removed its temporary file itself.
            removed = left[0].first;
        }
        service.reset();

        const Korvexd again(sim->LinkPath(), {}, dir.string());
        ASSERT_TRUE(again.Started()) << again.Log();
        // The lowered limits belonged to the old process, so this one starts without them.
        const Json::Value state = Http(again.ApiPort(), "GET", "/api/v1/state").Json();
        EXPECT_EQ(state["labels"]["inputs"]["1"], "Blu-ray");
        EXPECT_TRUE(Temporaries(dir).empty());
        // labels.json was whole all along, so it must not be set aside as damaged.
        EXPECT_FALSE(fs::exists(dir / "labels.json.bad"));
        if (!removed.empty()) {
            EXPECT_NE(
                again.Log().find("removed " + removed + ", left by a write that was cut short"),
                std::string::npos)
                << again.Log();
        }
        fs::remove_all(dir);
    }
}

struct DamagedCase {
    const char* file;
    const char* member;  // of GET /api/v1/state
    const char* good;    // a whole file
};

TEST_F(ServiceTest, AFileCutInHalfIsKeptAsBadAndTheServiceStartsWithDefaults) {
    sim = std::make_unique<SwitchSim>();
    ASSERT_TRUE(sim->Started());
    const DamagedCase cases[] = {
        {"scenes.json", "scenes", R"({"Film":{"1":2,"2":2},"News":{"4":1}})"},
        {"labels.json", "labels", R"({"inputs":{"1":"Blu-ray"},"outputs":{"1":"Projector"}})"},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.file);
        const TempFolder folder("korvexd-damaged");
        const fs::path dir = folder.Path();
        // For scenes.json, 37 characters are cut to 18, which leaves {"Film":{"1":2,"2" with a key
        // that has no value and two objects still open.
        const std::string half = std::string(c.good).substr(0, std::string(c.good).size() / 2);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before korvexd starts and reads it.
        std::ofstream(dir / c.file, std::ios::binary) << half;

        service =
            std::make_unique<Korvexd>(sim->LinkPath(), std::vector<std::string>{}, dir.string());
        ASSERT_TRUE(service->Started()) << service->Log();
        ASSERT_TRUE(WaitOnline());
        EXPECT_EQ(ReadText(dir / (std::string(c.file) + ".bad")), half);
        // The damaged file is moved, not copied, so its old name is free until the service next
        // writes it.
        EXPECT_FALSE(fs::exists(dir / c.file));
        // Stops at the bracket, so the wording of the reason inside it is left open.
        const std::string warning = "<4>" + (dir / c.file).string() + " is damaged (";
        EXPECT_NE(service->Log().find(warning), std::string::npos) << service->Log();
        EXPECT_NE(service->Log().find("kept as " + (dir / c.file).string() +
                                      ".bad, starting with defaults"),
                  std::string::npos)
            << service->Log();
        const Json::Value state = Api("GET", "/api/v1/state").Json();
        // The member is turned into a std::string because comparing two char pointers would
        // compare addresses. The default is no scenes at all, but a numbered name for each of the
        // four inputs and outputs.
        const Json::Value defaults =
            std::string(c.member) == "scenes"
                ? JsonOf("{}")
                : JsonOf(R"({"inputs": {"1": "Input 1", "2": "Input 2", "3": "Input 3",
                                        "4": "Input 4"},
                             "outputs": {"1": "Output 1", "2": "Output 2", "3": "Output 3",
                                         "4": "Output 4"}})");
        EXPECT_EQ(state[c.member], defaults);

        // The service goes on: the next change writes a whole file beside the bad one.
        ASSERT_EQ(Api("PUT", "/api/v1/scenes/Quiz", R"({"3": 1})").status, 200);
        // The scene goes to scenes.json in both cases: in the first it replaces the file that was
        // set aside, in the second the directory had none.
        EXPECT_EQ(JsonOf(ReadText(dir / "scenes.json"))["Quiz"], JsonOf(R"({"3": 1})"));
        // The later write must leave the damaged copy as it was, byte for byte.
        EXPECT_EQ(ReadText(dir / (std::string(c.file) + ".bad")), half);
        // The service ends before its directory is removed, so it cannot write there meanwhile.
        service.reset();
        fs::remove_all(dir);
    }
}

}  // namespace
