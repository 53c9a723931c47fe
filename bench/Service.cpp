/*
 * Runs the servers that the benchmarks measure and the clients that load them. Background starts a
 * program with its output in a log file, and Korvexd and Nginx build on it, each with a temporary
 * folder and a wait until the server answers. HttpClient makes requests one after another on a
 * single connection, while EventSubscribers holds many event streams in one epoll set and counts
 * what arrives on each. RunWrk leaves the load to an external program. Most failures end in Fail
 * with the log or errno; RunWrk hands its errors back instead.
 */
#include "bench/Service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "bench/Support.h"
#include "support/KorvexdStatus.h"
#include "support/Ser2net.h"

namespace bench {
namespace {

// Full paths, because Background starts programs with execv, which does not search PATH.
constexpr const char kWrk[] = "/usr/bin/wrk";
constexpr const char kNginx[] = "/usr/sbin/nginx";
constexpr int kReplyTimeoutMs = 10'000;
// Counted from the start of the process; Stop uses the shorter limit below before it turns to
// SIGKILL.
constexpr std::int64_t kStartTimeoutNanos = 10'000'000'000;
constexpr std::int64_t kStopTimeoutNanos = 5'000'000'000;
constexpr auto kStartPoll = std::chrono::milliseconds(10);
// korvexd takes at most 256 HTTP clients from one address; events clients come from
// 127.0.0.2 on, this many from each.
constexpr std::size_t kClientsPerAddress = 200;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Whether something accepts connections on 127.0.0.1:port.
bool Accepts(std::uint16_t port) {
    // If no socket can be had, connect fails on the bad descriptor and the answer is false, so the
    // caller simply tries again.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

// A header's value from a response's header block, whose names are matched in any case.
std::string HeaderValue(const std::string& header, const std::string& name) {
    // Only the copy is lowered, to find the name; the value is cut from the original and keeps its
    // case. The name must be passed in lower case.
    std::string lower = header;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // The line break in front and the colon behind make sure that a whole name matches, not the
    // tail of a longer one or text within a value.
    const std::size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return {};
    // Skips the line break, the name and the colon. After "HTTP/1.1 200 OK", "content-length" is
    // found at 15, so begin is 15 + 3 + 14 = 32, the space before the value.
    std::size_t begin = at + 3 + name.size();
    while (begin < header.size() && header[begin] == ' ')
        ++begin;
    return header.substr(begin, header.find("\r\n", begin) - begin);
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char pattern[] = "/tmp/korvex-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        Fail(std::string("mkdtemp: ") + std::strerror(errno));
    m_path = pattern;
}

TempDir::~TempDir() {
    // With an error_code remove_all reports failure without throwing, which a destructor must not
    // do. A folder that cannot be removed is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

Background::~Background() {
    Stop();
}

// The first element of argv is the program's path. An earlier log of the same name is emptied. A
// program that cannot be executed is not reported here: the child ends with 127, which callers
// notice through Exited.
void Background::Start(const std::vector<std::string>& argv, const std::string& log) {
    // The pointers lead into the caller's strings. They are prepared before the fork so that the
    // child has nothing to allocate between fork and execv.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The descriptor itself closes at execv, but the copies made by dup2 do not inherit that flag,
    // so the program keeps just its standard output and error.
    const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0)
        Fail("cannot create " + log + ": " + std::strerror(errno));
    // Remembered for the child: if the parent dies before prctl takes effect, no death signal will
    // come, but getppid then gives another process and the child leaves by itself.
    const pid_t parent = getpid();
    // Writes out buffered output first, so the child does not start with a copy of it.
    std::fflush(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        // It goes with the benchmark, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(126);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    close(output);
    if (m_pid < 0)
        Fail(std::string("fork: ") + std::strerror(errno));
}

// Also collects the exit status. m_pid is then reset, because the system may give the number to
// another process, which Stop must not signal.
bool Background::Exited() {
    if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid)
        m_pid = -1;
    return m_pid <= 0;
}

// Asks with SIGTERM, polls for up to five seconds, then kills. Either way the process has been
// reaped on return, and a second call does nothing.
void Background::Stop() {
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    const std::int64_t deadline = MonotonicNanos() + kStopTimeoutNanos;
    while (!Exited()) {
        if (MonotonicNanos() > deadline) {
            kill(m_pid, SIGKILL);
            // Can wait without a limit of its own, since SIGKILL cannot be caught or ignored.
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A file that cannot be opened gives an empty string, so a log may be polled before anything is in
// it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// A "Name:   N kB" line of /proc/PID/status.
double StatusKb(pid_t pid, const std::string& name) {
    // atof skips the blanks after the colon and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name + ":"))
            return std::atof(line.c_str() + name.size() + 1);
    }
    // A process that has ended has no such line; failing keeps that from being reported as 0 kB.
    Fail("no " + name + " for process " + std::to_string(pid));
}

}  // namespace

// The memory resident at this moment, which can go down again, unlike the peak below.
double ResidentKb(pid_t pid) {
    return StatusKb(pid, "VmRSS");
}

// The highest resident size so far; it stays up after memory is released.
double PeakResidentKb(pid_t pid) {
    return StatusKb(pid, "VmHWM");
}

// Raises the soft limit for open descriptors towards count, but not above the hard limit, and
// never lowers it. With 1024 soft and 4096 hard, a count of 10000 gives 4096. The caller is not
// told when it gets less.
void AllowDescriptors(int count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const auto wanted = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(count));
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Returns when the service has read the switch's routes. The constructor with settings returns as
// soon as the process is started, and its caller then chooses between AwaitPorts and AwaitReady.
Korvexd::Korvexd(const std::string& device, const std::vector<std::string>& extra)
    : Korvexd(device, KorvexdSettings{.extra = extra}) {
    AwaitReady();
}

Korvexd::Korvexd(const std::string& device, const KorvexdSettings& settings)
    : m_lineShare(settings.lineShare) {
    // Port 0 lets the system pick a free port for each listener, so several instances can run side
    // by side; AwaitPorts learns the numbers from the log.
    std::vector<std::string> argv{KORVEXD,
                                  "--port",
                                  device,
                                  "--listen",
                                  "127.0.0.1:0",
                                  "--line-share",
                                  m_lineShare ? "127.0.0.1:0" : "off",
                                  "--videohub",
                                  "127.0.0.1:0",
                                  "--state-dir",
                                  m_dir.Path() + "/state"};
    if (!settings.poll)
        argv.insert(argv.end(), {"--poll", "0"});
    // Last on the command line, after everything set here.
    argv.insert(argv.end(), settings.extra.begin(), settings.extra.end());
    // Taken before the fork, so that time measured from it includes starting the process. The
    // deadlines of both waits count from here as well, not from the call.
    m_started = MonotonicNanos();
    m_process.Start(argv, m_dir.Path() + "/korvexd.log");
}

std::string Korvexd::Log() const {
    return ReadFile(m_dir.Path() + "/korvexd.log");
}

// Reads the whole log again on each pass until the status can be parsed from it. The ports are not
// usable before this has returned.
void Korvexd::AwaitPorts() {
    const std::string log = m_dir.Path() + "/korvexd.log";
    const std::int64_t deadline = m_started + kStartTimeoutNanos;
    std::optional<KorvexdStatus> status;
    while (!(status = ReadKorvexdStatus(ReadFile(log)))) {
        if (m_process.Exited() || MonotonicNanos() > deadline)
            Fail("korvexd did not print its ports:\n" + ReadFile(log));
        std::this_thread::sleep_for(kStartPoll);
    }
    m_apiPort = status->apiPort;
    m_sharePort = status->lineSharePort;
    m_videohubPort = status->videohubPort;
}

void Korvexd::AwaitReady() {
    const std::string log = m_dir.Path() + "/korvexd.log";
    const std::int64_t deadline = m_started + kStartTimeoutNanos;
    // Called once after each failed attempt: it gives up if the process is gone or the time is
    // over, and otherwise sleeps briefly.
    const auto waitOrFail = [&](const char* what) {
        if (m_process.Exited() || MonotonicNanos() > deadline)
            Fail(std::string("korvexd ") + what + ":\n" + ReadFile(log));
        std::this_thread::sleep_for(kStartPoll);
    };
    // Needed first, since the client below connects to m_apiPort.
    AwaitPorts();
    HttpClient client(m_apiPort);
    for (;;) {
        const HttpClient::Reply state = client.Exchange("GET", "/api/v1/state");
        // The search for null covers the text from "routes" to the next closing brace. So
        // {"1":2,"2":null} keeps the loop waiting, while a null elsewhere in the state does not
        // matter.
        const std::size_t routes = state.body.find("\"routes\":{");
        if (state.status == 200 && Contains(state.body, "\"connected\":true") &&
            routes != std::string::npos &&
            !Contains(state.body.substr(routes, state.body.find('}', routes) - routes), "null"))
            break;
        waitOrFail("did not read the routes of the switch");
    }
}

// One connection serves all exchanges; the port is kept for the Host header.
HttpClient::HttpClient(std::uint16_t port) : m_fd(ConnectLoopback(port)), m_port(port) {}

HttpClient::~HttpClient() {
    close(m_fd);
}

// Adds the result of a single read to m_buffer. An interrupted read adds nothing, which is fine
// because the callers loop until they have what they need.
void HttpClient::ReadMore() {
    pollfd ready{m_fd, POLLIN, 0};
    if (poll(&ready, 1, kReplyTimeoutMs) == 0)
        Fail("no HTTP reply within " + std::to_string(kReplyTimeoutMs) + " ms");
    char buffer[4096];
    const ssize_t got = read(m_fd, buffer, sizeof buffer);
    if (got > 0)
        m_buffer.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0)
        Fail("the HTTP server closed the connection");
    else if (errno != EINTR)
        Fail(std::string("read: ") + std::strerror(errno));
}

// Sends one request and waits for its complete reply, so requests never overlap on the connection.
// The time limit applies to each wait for more bytes, not to the exchange as a whole.
HttpClient::Reply HttpClient::Exchange(const std::string& method, const std::string& path,
                                       const std::string& body) {
    std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
    // Without a body the request carries no length or type and ends at the blank line.
    if (!body.empty())
        request +=
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n";
    request += "\r\n" + body;
    if (!WriteAll(m_fd, request.data(), request.size()))
        Fail(std::string("write: ") + std::strerror(errno));
    std::size_t end = 0;
    while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos)
        ReadMore();
    // Keeps the line break of the last header line, which HeaderValue needs to find the end of
    // that value.
    const std::string header = m_buffer.substr(0, end + 2);
    Reply reply;
    if (std::sscanf(header.c_str(), "HTTP/1.1 %d", &reply.status) != 1)
        Fail("not an HTTP reply: " + header.substr(0, 80));
    reply.contentType = HeaderValue(header, "content-type");
    // A reply without a Content-Length counts as one with an empty body, because strtoul makes 0
    // of the empty string.
    const std::size_t length =
        std::strtoul(HeaderValue(header, "content-length").c_str(), nullptr, 10);
    // The 4 is the blank line's "\r\n\r\n"; part of the body may have come in with the header
    // already.
    while (m_buffer.size() < end + 4 + length)
        ReadMore();
    reply.body = m_buffer.substr(end + 4, length);
    // Removes exactly this reply, so the next exchange starts at the next status line.
    m_buffer.erase(0, end + 4 + length);
    return reply;
}

// Returns when each client has its first snapshot, so the service has taken on all of them before
// anything is measured.
EventSubscribers::EventSubscribers(std::uint16_t port, int count) {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_stop < 0)
        Fail(std::string("epoll: ") + std::strerror(errno));
    // Clients are registered under their index, so the largest value is free to mark the stop
    // descriptor.
    epoll_event stop{EPOLLIN, {.u64 = UINT64_MAX}};
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_stop, &stop);
    const std::string request =
        "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nAccept: text/event-stream\r\n\r\n";
    m_clients.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < m_clients.size(); ++i) {
        Client& client = m_clients[i];
        client.fd = ConnectLoopback(port, static_cast<std::uint8_t>(2 + i / kClientsPerAddress));
        if (!WriteAll(client.fd, request.data(), request.size()))
            Fail(std::string("write: ") + std::strerror(errno));
        // Set after the request is written, so that the write may block. ReadClient depends on it:
        // it reads until EAGAIN and would otherwise hang on the first quiet client.
        fcntl(client.fd, F_SETFL, fcntl(client.fd, F_GETFL) | O_NONBLOCK);
        epoll_event readable{EPOLLIN, {.u64 = i}};
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, client.fd, &readable) != 0)
            Fail(std::string("epoll_ctl: ") + std::strerror(errno));
    }
    std::vector<bool> seen(m_clients.size(), false);
    std::size_t waiting = m_clients.size();
    ReadUntil([&] { return waiting == 0; },
              [&](std::size_t i, std::int64_t) {
                  // Runs after each read of a client, so seen keeps one that is read several times
                  // from being counted down twice.
                  if (!seen[i] && m_clients[i].snapshots > 0) {
                      seen[i] = true;
                      --waiting;
                  }
              },
              "the snapshot of every events client");
}

EventSubscribers::~EventSubscribers() {
    for (const Client& client : m_clients)
        close(client.fd);
    close(m_stop);
    close(m_epoll);
}

// Takes everything the socket holds and updates the client's counters. True means that the stream
// is still open, false that it has ended or failed; events completed before the end are counted
// either way.
bool EventSubscribers::ReadClient(std::size_t index) {
    Client& client = m_clients[index];
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(client.fd, buffer, sizeof buffer);
        if (got == 0)
            return false;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return true;
            return false;
        }
        client.pending.append(buffer, static_cast<std::size_t>(got));
        if (!client.headerRead) {
            const std::size_t end = client.pending.find("\r\n\r\n");
            // The header may arrive in pieces; reading goes on until its blank line is there.
            if (end == std::string::npos)
                continue;
            if (!client.pending.starts_with("HTTP/1.1 200"))
                Fail("the events stream was refused: " + client.pending.substr(0, end));
            // What follows the header may already be the first event, so it stays in the buffer.
            client.pending.erase(0, end + 4);
            client.headerRead = true;
        }
        // "id: N\nevent: TYPE\ndata: ...\n\n", or a ":\n\n" that keeps the stream alive.
        for (std::size_t end; (end = client.pending.find("\n\n")) != std::string::npos;) {
            // Includes the first of the two line breaks, so an event line at the very end matches
            // too. The leading "\n" in the patterns ties them to the start of a line. The view
            // points into pending and must not be used after the erase.
            const std::string_view event(client.pending.data(), end + 1);
            if (event.find("\nevent: route\n") != std::string_view::npos)
                ++client.routeEvents;
            else if (event.find("\nevent: snapshot\n") != std::string_view::npos)
                ++client.snapshots;
            // Leaves an incomplete event in place for the next read.
            client.pending.erase(0, end + 2);
        }
    }
}

// Calls read after each client's data has been taken in and checks done between batches. The
// deadline covers the whole wait, and here a closed client is an error, unlike in Follow.
void EventSubscribers::ReadUntil(const std::function<bool()>& done,
                                 const std::function<void(std::size_t, std::int64_t)>& read,
                                 const char* what) {
    const std::int64_t deadline = MonotonicNanos() + std::int64_t{kReplyTimeoutMs} * 1'000'000;
    epoll_event ready[256];
    while (!done()) {
        const auto left = static_cast<int>((deadline - MonotonicNanos()) / 1'000'000);
        // An interrupted epoll_wait gives -1: the loop over the batch does nothing and the wait is
        // repeated with the time left.
        const int count = left > 0 ? epoll_wait(m_epoll, ready, std::size(ready), left) : 0;
        if (count == 0)
            Fail(std::string("timed out waiting for ") + what);
        for (int n = 0; n < count; ++n) {
            const std::size_t index = ready[n].data.u64;
            if (index == UINT64_MAX)
                continue;
            if (!ReadClient(index))
                Fail(std::string("the service closed an events client while waiting for ") + what);
            // Clients are read one after another, so those later in a batch get slightly later
            // times.
            read(index, MonotonicNanos());
        }
    }
}

// Waits for one more route event than each client has counted so far. The counters move only when
// a client is read, so an event still waiting in a socket counts as new. The times are in the
// order of the clients.
std::vector<std::int64_t> EventSubscribers::AwaitRouteEvents() {
    std::vector<int> wanted;
    for (const Client& client : m_clients)
        wanted.push_back(client.routeEvents + 1);
    std::vector<std::int64_t> times(m_clients.size(), 0);
    std::size_t waiting = m_clients.size();
    ReadUntil([&] { return waiting == 0; },
              [&](std::size_t i, std::int64_t now) {
                  // Zero stands for not yet arrived, so just the first event that reaches the
                  // wanted count sets the time.
                  if (times[i] == 0 && m_clients[i].routeEvents >= wanted[i]) {
                      times[i] = now;
                      --waiting;
                  }
              },
              "a route event on every events client");
    return times;
}

// Waits until each client has read the given number of further route events or has been closed by
// the service. Closed clients are counted, and their entry in lastRead is 0, so a caller must
// leave zeros out of its timing.
EventSubscribers::Followed EventSubscribers::Follow(int events, std::int64_t timeoutNanos) {
    Followed followed;
    followed.lastRead.assign(m_clients.size(), 0);
    std::vector<int> wanted;
    for (const Client& client : m_clients)
        wanted.push_back(client.routeEvents + events);
    std::size_t waiting = m_clients.size();
    const std::int64_t deadline = MonotonicNanos() + timeoutNanos;
    epoll_event ready[256];
    while (waiting > 0) {
        const auto left = static_cast<int>((deadline - MonotonicNanos()) / 1'000'000);
        const int count = left > 0 ? epoll_wait(m_epoll, ready, std::size(ready), left) : 0;
        if (count == 0)
            Fail("timed out: " + std::to_string(waiting) + " events clients still wait for " +
                 "route events");
        for (int n = 0; n < count; ++n) {
            const std::size_t index = ready[n].data.u64;
            if (index == UINT64_MAX)
                continue;
            const bool open = ReadClient(index);
            const bool done = followed.lastRead[index] != 0;
            if (!open) {
                // A closed socket stays readable, so epoll would report it again on each wait if
                // it were not taken out. The descriptor itself is closed by the destructor.
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_clients[index].fd, nullptr);
                ++followed.closed;
                // A client that had finished was already taken off the count. With three clients,
                // one finishing makes waiting 2; if it closes afterwards, waiting stays 2, closed
                // becomes 1 and its time is cleared.
                waiting -= done ? 0 : 1;
                followed.lastRead[index] = 0;
            } else if (!done && m_clients[index].routeEvents >= wanted[index]) {
                followed.lastRead[index] = MonotonicNanos();
                --waiting;
            }
        }
    }
    return followed;
}

// Keeps reading all clients until Stop is called, and returns how many the service closed
// meanwhile. It waits without a time limit, so Stop has to come from another thread or have been
// called before.
int EventSubscribers::Drain() {
    int closed = 0;
    epoll_event ready[256];
    for (;;) {
        const int count = epoll_wait(m_epoll, ready, std::size(ready), -1);
        if (count < 0 && errno != EINTR)
            Fail(std::string("epoll_wait: ") + std::strerror(errno));
        for (int n = 0; n < count; ++n) {
            const std::size_t index = ready[n].data.u64;
            if (index == UINT64_MAX)
                return closed;
            if (!ReadClient(index)) {
                ++closed;
                // Taken out of the set so that each closed client is counted once.
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_clients[index].fd, nullptr);
            }
        }
    }
}

// An eventfd takes exactly eight bytes. Nothing reads the value back, so the descriptor stays
// readable and any later Drain ends as soon as it sees it.
void EventSubscribers::Stop() {
    const std::uint64_t one = 1;
    if (write(m_stop, &one, sizeof one) != sizeof one)
        Fail(std::string("eventfd: ") + std::strerror(errno));
}

// Problems are returned in error, with no rate set, so the caller decides whether the benchmark
// can go on without wrk.
WrkResult RunWrk(const std::string& url, int connections, int seconds) {
    WrkResult result;
    if (access(kWrk, X_OK) != 0) {
        result.error = "wrk is not installed (Debian package wrk)";
        return result;
    }
    // wrk gets 30 seconds beyond its own running time before the run is given up: 10 seconds of
    // load allow 40,000 ms.
    const ProgramRun run = RunProgram({kWrk, "-t2", "-c" + std::to_string(connections),
                                       "-d" + std::to_string(seconds) + "s", url},
                                      (seconds + 30) * 1000);
    const std::size_t rate = run.output.find("Requests/sec:");
    if (!run.Succeeded() || rate == std::string::npos) {
        result.error = "wrk failed: " + run.output + run.errors;
        return result;
    }
    // wrk counts what is not 2xx or 3xx and the socket errors, but still gives a rate.
    for (const char* trouble : {"Non-2xx or 3xx responses:", "Socket errors:"}) {
        if (const std::size_t at = run.output.find(trouble); at != std::string::npos) {
            result.error =
                "wrk on " + url + ": " + run.output.substr(at, run.output.find('\n', at) - at);
            return result;
        }
    }
    // atof skips the blanks between the label and the number.
    result.requestsPerSecond = std::atof(run.output.c_str() + rate + std::strlen("Requests/sec:"));
    return result;
}

// Serves one fixed body at exactly one path, and returns once the port accepts connections.
Nginx::Nginx(const std::string& path, const std::string& body, const std::string& contentType) {
    if (access(kNginx, X_OK) != 0)
        Fail("nginx is not installed (Debian package nginx-light)");
    const std::string& dir = m_dir.Path();
    // Its worker runs as nobody when the benchmark runs as root: the folder must be readable.
    chmod(dir.c_str(), 0755);
    const std::string file = dir + "/body";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // nginx starts.
    std::ofstream(file, std::ios::binary) << body;
    chmod(file.c_str(), 0644);
    // The number has to be known beforehand, as it is written into the configuration.
    m_port = FreeLoopbackPort();
    // Keep-alive without a limit of requests, as korvexd keeps a connection: the client is the
    // same for both servers.
    std::string temps;
    // Puts nginx's working folders into the temporary folder, so it needs no write access
    // elsewhere and they disappear with it.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        temps += std::string("    ") + kind + "_temp_path " + dir + "/" + kind + ";\n";
    // "daemon off" keeps nginx as the process that Background started, so Exited and Stop act on
    // the right one. The empty types block makes default_type apply whatever the file is called.
    std::ofstream(dir + "/nginx.conf") << "worker_processes 1;\n"
                                       << "daemon off;\n"
                                       << "pid " << dir << "/nginx.pid;\n"
                                       << "error_log " << dir << "/error.log;\n"
                                       << "events { worker_connections 1024; }\n"
                                       << "http {\n"
                                       << "    access_log off;\n"
                                       << temps << "    keepalive_requests 100000000;\n"
                                       << "    server {\n"
                                       << "        listen 127.0.0.1:" << m_port << ";\n"
                                       << "        location = " << path << " {\n"
                                       << "            types { }\n"
                                       << "            default_type " << contentType << ";\n"
                                       << "            add_header Cache-Control no-store;\n"
                                       << "            alias " << file << ";\n"
                                       << "        }\n"
                                       << "    }\n"
                                       << "}\n";
    // The -e option names the error log for messages that come before the configuration is read,
    // so the failure report below has those too.
    m_process.Start({kNginx, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"},
                    dir + "/nginx.out");
    const std::int64_t deadline = MonotonicNanos() + kStartTimeoutNanos;
    while (!Accepts(m_port)) {
        if (m_process.Exited() || MonotonicNanos() > deadline)
            Fail("nginx did not start:\n" + ReadFile(dir + "/nginx.out") +
                 ReadFile(dir + "/error.log"));
        std::this_thread::sleep_for(kStartPoll);
    }
}

}  // namespace bench
