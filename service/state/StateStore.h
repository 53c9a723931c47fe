// What korvexd keeps between runs: the labels, the scenes, the output locks, the schedules with
// their last runs and the history of changes, each a JSON file in
// the state directory, written whole (files::WriteWhole). A file that cannot be read at start is
// kept beside as NAME.bad, reported, and its defaults are used; the locks' default is every
// output locked, and an entry of theirs that does not read is dropped alone. The directory is
// locked for the store's life: a second korvexd on it would overwrite the first one's files unseen.
#pragma once

// Before the namespace schedule: Asio's traits look up a schedule() of their own unqualified.
#include <boost/asio/execution.hpp>
#include <map>
#include <stdexcept>
#include <string>

#include "serial/UniqueFd.h"
#include "service/base/Json.h"
#include "service/state/Labels.h"
#include "service/state/Locks.h"
#include "service/state/RouteSet.h"
#include "service/schedule/Schedule.h"
#include "service/schedule/Timetable.h"

namespace service {

using Scenes = std::map<std::string, RouteSet>;

inline constexpr std::size_t kMaxScenes = 64;
inline constexpr std::size_t kMaxSceneName = 40;

// A file of the state directory could not be written; nothing changed.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Why `name` cannot name a scene, or "".
std::string SceneNameProblem(const std::string& name);
// The rules a schedule follows: a scene's name rules, and routes as PUT /api/v1/routes takes them.
schedule::Rules ScheduleRules();

class StateStore {
public:
    explicit StateStore(std::string directory);

    // Makes the directory if need be, locks it, removes what writes cut short left there, and
    // reads the files. Throws StoreError when the directory cannot be made or locked, naming
    // the process that holds it.
    void Load();

    const Labels& GetLabels() const { return m_labels; }
    const Scenes& GetScenes() const { return m_scenes; }
    const Locks& GetLocks() const { return m_locks; }
    const schedule::Timetable& GetSchedules() const { return m_schedules; }
    // The changes kept at the last run, oldest first (ReadHistory's form).
    const Json::Value& GetHistory() const { return m_history; }

    // Each writes its file first and changes the state only when that worked; throws StoreError.
    void SetLabels(const Labels& labels);
    void SetLocks(const Locks& locks);
    // {"changes": [...]}, as History has it.
    void SetHistory(const Json::Value& history);
    void SetSchedules(const schedule::Timetable& schedules);
    void PutScene(const std::string& name, const RouteSet& routes);
    // False when there was no such scene.
    bool DeleteScene(const std::string& name);

private:
    void Lock();
    void WriteWhole(const std::string& file, const std::string& text);
    // Reads `file` into `value` with `read`; a damaged file is set aside and `value` kept.
    template <class Value, class Reader>
    void LoadFile(const char* file, Value& value, Reader read);
    // The file's text, or "" when there is none; a file that cannot be read at all is bad.
    std::string ReadFile(const std::string& file, bool& present);
    // Each entry of the lock file that reads; a file that does not read at all locks every
    // output for kDamagedLocksOwner.
    void LoadLocks();
    void LoadSchedules();
    // `then` says what the service does without the file.
    void SetAside(const std::string& file, const std::string& why, const std::string& then);

    std::string m_directory;
    serial::UniqueFd m_lock;
    Labels m_labels;
    Scenes m_scenes;
    Locks m_locks;
    schedule::Timetable m_schedules;
    Json::Value m_history{Json::arrayValue};
};

Json::Value ScenesJson(const Scenes& scenes);

}  // namespace service
