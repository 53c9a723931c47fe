/*
 * Starts korvexd with default options filled in, then polls its log file until the status line
 * appears or the process ends. The log is the one way back from the child: the ports, the state
 * folder, WaitForLog and the sanitizer check in the destructor all rest on it.
 */
#include "support/Korvexd.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include "support/Eventually.h"

namespace {

// The caller's environment, without what would make korvexd talk to the caller's own systemd.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        // An entry without '=' counts as a name as a whole, since substr then takes everything.
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "NOTIFY_SOCKET" && !name.starts_with("WATCHDOG_") && name != "STATE_DIRECTORY")
            environment.push_back(entry);
    }
    return environment;
}

}  // namespace

Korvexd::Korvexd(const std::string& port, const std::vector<std::string>& options,
                 const std::string& stateDir) {
    m_log = m_dir / "korvexd.log";
    m_stateDir = stateDir.empty() ? m_dir / "state" : stateDir;
    std::vector<std::string> args{KORVEXD, "--port", port};
    // Port 0: the system picks a free port, which the status line names.
    const std::pair<std::string, std::string> defaults[] = {
        {"--listen", "127.0.0.1:0"},
        {"--line-share", "127.0.0.1:0"},
        // Never the default port: tests run side by side.
        {"--videohub", "127.0.0.1:0"},
        {"--state-dir", m_stateDir},
        {"--poll", "0"},
    };
    // A default is dropped only when its name is an element of its own in the options, so pass
    // name and value as two elements.
    for (const auto& [name, value] : defaults) {
        if (std::find(options.begin(), options.end(), name) == options.end())
            args.insert(args.end(), {name, value});
    }
    args.insert(args.end(), options.begin(), options.end());
    // After a failed start m_status keeps its port 0, so Started() is false.
    if (!m_child.Start(args, m_log, ChildEnvironment()))
        return;
    // Done when it said where it listens, or when it ended.
    const bool done = Eventually([&] {
        if (const std::optional<KorvexdStatus> status = ReadKorvexdStatus(Log())) {
            m_status = *status;
            return true;
        }
        // Ends the wait early when korvexd exits without a status line, instead of using up the
        // time-out.
        return !m_child.Running();
    });
    // korvexd's own wording of the folder replaces the one passed in. The kill is for a child that
    // still runs but never reported.
    if (Started())
        m_stateDir = m_status.stateDir;
    else if (!done)
        Stop(SIGKILL);
}

Korvexd::~Korvexd() {
    // A child that a test has already stopped is not judged here; its status went to that caller.
    if (m_child.Running()) {
        const std::optional<int> status = Stop(SIGTERM);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
            KorvexdFault("korvexd did not end cleanly on SIGTERM\n" + Log());
    }
    // A sanitizer reports on standard error, which nobody reads otherwise.
    const std::string log = Log();
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                               "WARNING: ThreadSanitizer", "runtime error:"}) {
        if (log.find(report) != std::string::npos)
            KorvexdFault(std::string("korvexd: ") + report + "\n" + log);
    }
}

std::string Korvexd::LineShareUrl() const {
    return "tcp://127.0.0.1:" + std::to_string(m_status.lineSharePort);
}

std::string Korvexd::Log() const {
    std::ifstream log(m_log);
    return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
}

bool Korvexd::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    return Eventually([&] { return Log().find(text) != std::string::npos; }, timeout);
}

std::optional<int> Korvexd::Stop(int signal, std::chrono::milliseconds limit) {
    return m_child.Stop(signal, limit);
}
