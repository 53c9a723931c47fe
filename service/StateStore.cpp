/*
 * Keeps the port labels and the scenes in memory and as two JSON files in the state directory.
 * Load fills the memory at start, and a file that does not parse is renamed out of the way so that
 * the service can still come up with defaults. A change is written to disk first and taken into
 * memory only when that worked, so a StoreError leaves the old values in force. Load has to run
 * before the first change to the scenes, because a change rewrites the whole file from memory.
 */
#include "service/StateStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "serial/UniqueFd.h"
#include "service/Log.h"

namespace service {
namespace {

constexpr const char kLabelsFile[] = "labels.json";
constexpr const char kScenesFile[] = "scenes.json";

// Reads errno at the time of the call, so it belongs directly after the call that failed.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// All or nothing: one bad name or route set throws, and the caller keeps none of the scenes. The
// inner catch adds the scene's name, since the error of ReadRouteSet alone would not say which
// scene it means.
Scenes ReadScenes(const Json::Value& value) {
    if (!value.isObject())
        throw BadInput("the scenes must be an object {\"NAME\": {ROUTES}, ...}");
    if (value.size() > kMaxScenes)
        throw BadInput("more than " + std::to_string(kMaxScenes) + " scenes");
    Scenes scenes;
    for (const std::string& name : value.getMemberNames()) {
        if (const std::string why = SceneNameProblem(name); !why.empty())
            throw BadInput(why);
        try {
            scenes[name] = ReadRouteSet(value[name]);
        } catch (const BadInput& error) {
            throw BadInput("scene \"" + name + "\": " + error.what());
        }
    }
    return scenes;
}

}  // namespace

// Returns the reason a name is refused, or an empty string when it is fine. The limit counts
// bytes, not characters: "é" in UTF-8 uses two of them.
std::string SceneNameProblem(const std::string& name) {
    if (name.empty() || name.size() > kMaxSceneName || !IsCleanText(name) ||
        name.find('/') != std::string::npos)
        return "a scene's name is 1 to " + std::to_string(kMaxSceneName) +
               " bytes of UTF-8 text without control characters or \"/\"";
    return {};
}

// Starts as an object so that no scenes at all become {} and not null; ReadScenes insists on an
// object.
Json::Value ScenesJson(const Scenes& scenes) {
    Json::Value json(Json::objectValue);
    for (const auto& [name, routes] : scenes)
        json[name] = RouteSetJson(routes);
    return json;
}

StateStore::StateStore(std::string directory) : m_directory(std::move(directory)) {}

// Each file is handled on its own, so damaged labels do not cost the scenes. Only a directory that
// cannot be made stops the start; one that already exists is no error.
void StateStore::Load() {
    std::error_code error;
    std::filesystem::create_directories(m_directory, error);
    if (error)
        throw StoreError("cannot make the state directory " + m_directory + ": " + error.message());
    bool present = false;
    std::string text = ReadFile(kLabelsFile, present);
    if (present) {
        try {
            m_labels = ReadLabels(ParseJson(text));
        } catch (const BadInput& bad) {
            SetAside(kLabelsFile, bad.what());
        }
    }
    text = ReadFile(kScenesFile, present);
    if (present) {
        try {
            m_scenes = ReadScenes(ParseJson(text));
        } catch (const BadInput& bad) {
            SetAside(kScenesFile, bad.what());
        }
    }
}

std::string StateStore::ReadFile(const std::string& file, bool& present) {
    const std::string path = m_directory + "/" + file;
    std::error_code error;
    present = std::filesystem::exists(path, error);
    if (!present)
        return {};
    // A file that is there but cannot be read is set aside like a damaged one.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The rename replaces a .bad file from an earlier time, so only the latest damaged copy is kept. A
// failed rename is only logged, and the next write then replaces the damaged file.
void StateStore::SetAside(const std::string& file, const std::string& why) {
    const std::string path = m_directory + "/" + file;
    const std::string aside = path + ".bad";
    if (std::rename(path.c_str(), aside.c_str()) == 0)
        Log(Priority::kWarning,
            path + " is damaged (" + why + "); kept as " + aside + ", starting with defaults");
    else
        Log(Priority::kWarning, path + " is damaged (" + why + ") and cannot be set aside (" +
                                    std::strerror(errno) + "); starting with defaults");
}

// Writes a temporary file in the same directory, syncs it and renames it over the old one. The
// same directory means the same file system, which the rename needs in order to swap the file in
// one step.
void StateStore::WriteWhole(const std::string& file, const std::string& text) {
    const std::string path = m_directory + "/" + file;
    std::string temporary = m_directory + "/." + file + ".XXXXXX";
    // mkostemp replaces the XXXXXX inside the string itself, so `temporary` holds the real name
    // for the rename and the unlink below.
    serial::UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.Valid())
        throw StoreError(Errno("cannot write " + path));
    // mkostemp creates the file readable by its owner only; this opens it for reading by others.
    bool written = fchmod(fd.Get(), 0644) == 0;
    // write may take only a part: of 10000 bytes it might take 4096, and the next round goes on at
    // 4096 with 5904 left. An interrupted call is simply repeated.
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = write(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    // Synced before the rename: after a power cut the file is the old one or the new one whole.
    written = written && fsync(fd.Get()) == 0;
    // Saved before the descriptor is closed, as closing may change errno.
    const int code = errno;
    fd.Reset();
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int failure = written ? errno : code;
        unlink(temporary.c_str());
        throw StoreError("cannot write " + path + ": " + std::strerror(failure));
    }
    // Syncs the directory too, so that the rename itself survives a power cut. Best effort: the
    // new file is already in place, so a failure here is not reported.
    serial::UniqueFd directory(open(m_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Valid())
        fsync(directory.Get());
}

void StateStore::SetLabels(const Labels& labels) {
    WriteWhole(kLabelsFile, CompactJson(LabelsJson(labels)) + "\n");
    m_labels = labels;
}

// Works on a copy, so neither a refusal nor a failed write changes the scenes in use. The size is
// checked after the insert: with the maximum reached, replacing an existing scene still passes and
// only a new name is refused. The name must already satisfy SceneNameProblem, or the next Load
// would refuse the whole file.
void StateStore::PutScene(const std::string& name, const RouteSet& routes) {
    Scenes scenes = m_scenes;
    scenes[name] = routes;
    if (scenes.size() > kMaxScenes)
        throw BadInput("there are " + std::to_string(kMaxScenes) +
                       " scenes already; delete one first");
    WriteWhole(kScenesFile, CompactJson(ScenesJson(scenes)) + "\n");
    m_scenes = std::move(scenes);
}

// False means there was no such scene, and then nothing is written.
bool StateStore::DeleteScene(const std::string& name) {
    Scenes scenes = m_scenes;
    if (scenes.erase(name) == 0)
        return false;
    WriteWhole(kScenesFile, CompactJson(ScenesJson(scenes)) + "\n");
    m_scenes = std::move(scenes);
    return true;
}

}  // namespace service
