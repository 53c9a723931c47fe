/*
 * Keeps the service's lasting state in memory and mirrors it to one file per kind in a directory.
 * Load must run before the setters: it takes the directory lock, clears leftovers and then reads
 * each file, and a damaged one is renamed out of the way rather than stopping the start. After
 * that the getters answer from memory, and a setter writes the complete file before it touches the
 * member, so a StoreError leaves memory as it was.
 */
#include "service/state/StateStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "files/WholeFile.h"
#include "service/state/HistoryFile.h"
#include "service/base/Log.h"
#include "service/schedule/Document.h"

namespace service {
namespace {

constexpr const char kLabelsFile[] = "labels.json";
constexpr const char kScenesFile[] = "scenes.json";
constexpr const char kLocksFile[] = "locks.json";
constexpr const char kHistoryFile[] = "history.json";
constexpr const char kSchedulesFile[] = "schedules.json";
constexpr const char kLockFile[] = "korvexd.lock";
// Far more than 64 scenes take; a larger file is damaged.
constexpr std::size_t kMaxFileSize = 1 << 20;

// Reads errno itself, so it must be called before anything else that could change it.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The pid the holder of the lock wrote into it; 0 when there is none (yet).
long HolderPid(int fd) {
    // One byte less than the array is read, so the text stays terminated; strtol stops at the line
    // end after the digits.
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

// One bad scene refuses the whole file: the exception reaches LoadFile, which sets the file aside
// and starts without scenes.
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
            // Thrown again with the scene's name in front, since ReadRouteSet knows only the
            // output at fault.
            throw BadInput("scene \"" + name + "\": " + error.what());
        }
    }
    return scenes;
}

}  // namespace

std::string SceneNameProblem(const std::string& name) {
    // The limit counts bytes, unlike that of labels: 20 letters of two bytes each fill it, and a
    // 21st is refused.
    if (name.empty() || name.size() > kMaxSceneName || !IsCleanText(name) ||
        name.find('/') != std::string::npos)
        return "a scene's name is 1 to " + std::to_string(kMaxSceneName) +
               " bytes of UTF-8 text without control characters or \"/\"";
    return {};
}

schedule::Rules ScheduleRules() {
    return {SceneNameProblem, ReadRouteSet};
}

Json::Value ScenesJson(const Scenes& scenes) {
    Json::Value json(Json::objectValue);
    for (const auto& [name, routes] : scenes)
        json[name] = RouteSetJson(routes);
    return json;
}

StateStore::StateStore(std::string directory) : m_directory(std::move(directory)) {}

void StateStore::Load() {
    std::error_code error;
    std::filesystem::create_directories(m_directory, error);
    if (error)
        throw StoreError("cannot make the state directory " + m_directory + ": " + error.message());
    Lock();
    // Only now: before the lock they could be another korvexd's writes in progress.
    for (const char* file : {kLabelsFile, kScenesFile, kLocksFile, kHistoryFile, kSchedulesFile}) {
        for (const std::string& stale : files::RemoveStaleTemporaries(m_directory + "/" + file))
            Log(Priority::kNotice, "removed " + stale + ", left by a write that was cut short");
    }
    LoadFile(kLabelsFile, m_labels, ReadLabels);
    LoadFile(kScenesFile, m_scenes, ReadScenes);
    LoadLocks();
    LoadSchedules();
    LoadFile(kHistoryFile, m_history, ReadHistory);
}

// Like LoadFile, but the schedule parser takes the text itself and has its own exception, so both
// kinds end in the same fallback.
void StateStore::LoadSchedules() {
    try {
        bool present = false;
        const std::string text = ReadFile(kSchedulesFile, present);
        if (present)
            m_schedules = schedule::ReadSchedulesFile(text, ScheduleRules());
    } catch (const BadInput& bad) {
        SetAside(kSchedulesFile, bad.what(), "starting without schedules");
    } catch (const schedule::BadSchedule& bad) {
        SetAside(kSchedulesFile, bad.what(), "starting without schedules");
    }
}

void StateStore::LoadLocks() {
    const std::string path = m_directory + "/" + kLocksFile;
    try {
        bool present = false;
        const std::string text = ReadFile(kLocksFile, present);
        if (!present)
            return;
        StoredLocks stored = ReadLocks(ParseJson(text));
        for (const std::string& why : stored.dropped)
            Log(Priority::kWarning, std::string(path)
                                        .append(" is damaged: ")
                                        .append(why)
                                        .append("; that entry is dropped"));
        // Dropped entries are empty in `stored.locks`, so their outputs start unlocked; the file
        // still has them until the next SetLocks.
        m_locks = std::move(stored.locks);
    } catch (const BadInput& bad) {
        // An output whose lock cannot be read may have been locked: it stays locked until it is
        // forced open, also after the next start.
        SetAside(kLocksFile, bad.what(),
                 "every output starts locked by \"" + std::string(kDamagedLocksOwner) +
                     "\" (force opens it)");
        Locks damaged;
        damaged.fill(std::string(kDamagedLocksOwner));
        try {
            // Written as a new lock file, as the damaged one was renamed away and a later start
            // would otherwise find none and leave every output unlocked. If the write fails, the
            // locks hold in memory for this run.
            SetLocks(damaged);
        } catch (const StoreError& error) {
            Log(Priority::kWarning, error.what());
            m_locks = std::move(damaged);
        }
    }
}

void StateStore::Lock() {
    const std::string path = m_directory + "/" + kLockFile;
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor, and with it the
    // lock; O_NOFOLLOW refuses a symbolic link in the file's place.
    serial::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.Valid())
        throw StoreError(Errno("cannot open " + path));
    // LOCK_NB makes flock return at once with EWOULDBLOCK when the lock is held elsewhere. The
    // kernel drops the lock when its holder ends, however it ends, so a leftover file alone does
    // not block a start.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            throw StoreError(Errno("cannot lock " + path));
        const long pid = HolderPid(fd.Get());
        throw StoreError("the state directory " + m_directory + " is in use by another korvexd" +
                         (pid > 0 ? " (pid " + std::to_string(pid) + ")" : std::string()) +
                         ": give each switch its own --name or --state-dir");
    }
    // Who holds it, for the message of the next one that tries.
    const std::string pid = std::to_string(getpid()) + "\n";
    // The lock is the flock, not the file's content, so a pid that cannot be written only costs
    // the next message its detail.
    if (ftruncate(fd.Get(), 0) != 0 ||
        pwrite(fd.Get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        Log(Priority::kWarning, Errno("cannot write the pid into " + path));
    // Kept open for the store's life: closing the descriptor would release the lock.
    m_lock = std::move(fd);
}

template <class Value, class Reader>
void StateStore::LoadFile(const char* file, Value& value, Reader read) {
    try {
        bool present = false;
        const std::string text = ReadFile(file, present);
        // The reader finishes before the assignment, so when it throws, `value` still has its
        // default.
        if (present)
            value = read(ParseJson(text));
    } catch (const BadInput& bad) {
        SetAside(file, bad.what(), "starting with defaults");
    }
}

std::string StateStore::ReadFile(const std::string& file, bool& present) {
    const std::string path = m_directory + "/" + file;
    std::error_code error;
    present = std::filesystem::exists(path, error);
    std::string text;
    // A file that is there but cannot be read is set aside like a damaged one.
    if (present)
        if (const std::string why = files::ReadWhole(path, text, kMaxFileSize); !why.empty())
            throw BadInput("cannot be read: " + why);
    return text;
}

void StateStore::SetAside(const std::string& file, const std::string& why,
                          const std::string& then) {
    const std::string path = m_directory + "/" + file;
    const std::string aside = path + ".bad";
    // An earlier .bad file of the same name is replaced.
    if (std::rename(path.c_str(), aside.c_str()) == 0)
        Log(Priority::kWarning, path + " is damaged (" + why + "); kept as " + aside + ", " + then);
    else
        Log(Priority::kWarning, path + " is damaged (" + why + ") and cannot be set aside (" +
                                    std::strerror(errno) + "); " + then);
}

// Turns the file layer's WriteError into the StoreError that the setters promise.
void StateStore::WriteWhole(const std::string& file, const std::string& text) {
    try {
        files::WriteWhole(m_directory + "/" + file, text);
    } catch (const files::WriteError& error) {
        throw StoreError(error.what());
    }
}

void StateStore::SetLabels(const Labels& labels) {
    WriteWhole(kLabelsFile, CompactJson(LabelsJson(labels)) + "\n");
    m_labels = labels;
}

void StateStore::SetLocks(const Locks& locks) {
    WriteWhole(kLocksFile, CompactJson(LocksJson(locks)) + "\n");
    m_locks = locks;
}

void StateStore::SetHistory(const Json::Value& history) {
    WriteWhole(kHistoryFile, CompactJson(history) + "\n");
    // The file gets the whole object, memory only its array.
    m_history = history["changes"];
}

void StateStore::SetSchedules(const schedule::Timetable& schedules) {
    WriteWhole(kSchedulesFile, schedule::SchedulesFileText(schedules));
    m_schedules = schedules;
}

// Works on a copy, so that neither a full list nor a failed write changes the scenes. The count is
// taken after the insertion: with 64 scenes, replacing one leaves 64 and passes, while a new name
// makes 65 and throws.
void StateStore::PutScene(const std::string& name, const RouteSet& routes) {
    Scenes scenes = m_scenes;
    scenes[name] = routes;
    if (scenes.size() > kMaxScenes)
        throw BadInput("there are " + std::to_string(kMaxScenes) +
                       " scenes already; delete one first");
    WriteWhole(kScenesFile, CompactJson(ScenesJson(scenes)) + "\n");
    m_scenes = std::move(scenes);
}

bool StateStore::DeleteScene(const std::string& name) {
    Scenes scenes = m_scenes;
    // An unknown name ends here, without a write.
    if (scenes.erase(name) == 0)
        return false;
    WriteWhole(kScenesFile, CompactJson(ScenesJson(scenes)) + "\n");
    m_scenes = std::move(scenes);
    return true;
}

}  // namespace service
