// What the service figures measure korvexd with: the service itself on the emulator, HTTP and
// event-stream clients on plain sockets, and the programs of the baselines (nginx, wrk). Every
// process started here is ended by its destructor, and killed with the benchmark if that dies.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// A fresh folder under /tmp, removed with what it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A program in the background.
class Background {
public:
    Background() = default;
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Starts argv[0] with its output in `log`.
    void Start(const std::vector<std::string>& argv, const std::string& log);
    pid_t Pid() const { return m_pid; }
    bool Exited();
    // SIGTERM, then SIGKILL when it has not ended in a few seconds.
    void Stop();

private:
    pid_t m_pid = -1;
};

std::string ReadFile(const std::string& path);
// VmRSS of a process, in KiB.
double ResidentKb(pid_t pid);
// VmHWM: the most it has had resident, in KiB.
double PeakResidentKb(pid_t pid);
// Raises the soft limit of open descriptors for a thousand clients.
void AllowDescriptors(int count);

// How korvexd runs beside the one started on its switch's device.
struct KorvexdSettings {
    std::vector<std::string> extra;  // more options, e.g. a broker
    bool lineShare = true;           // on a free port of 127.0.0.1; false: --line-share off
    bool poll = false;               // read the routes when idle, as its default says
};

// korvexd on `device`, on free ports of 127.0.0.1, its state in a temporary folder, without
// polling unless told; ready when constructed with `extra` options: online with the routes
// read. Constructed with settings it is only started, so that many start at once, and ready
// after AwaitReady().
class Korvexd {
public:
    explicit Korvexd(const std::string& device, const std::vector<std::string>& extra = {});
    Korvexd(const std::string& device, const KorvexdSettings& settings);
    Korvexd(const Korvexd&) = delete;
    Korvexd& operator=(const Korvexd&) = delete;

    void AwaitReady();
    // Only until it says where it listens: for a client of its own to wait for the routes.
    void AwaitPorts();
    pid_t Pid() const { return m_process.Pid(); }
    std::uint16_t ApiPort() const { return m_apiPort; }
    // 0 with the line share off.
    std::uint16_t SharePort() const { return m_sharePort; }
    std::uint16_t VideohubPort() const { return m_videohubPort; }
    // Its standard error so far.
    std::string Log() const;
    void Stop() { m_process.Stop(); }

private:
    TempDir m_dir;
    Background m_process;
    std::int64_t m_started = 0;
    bool m_lineShare = true;
    std::uint16_t m_apiPort = 0;
    std::uint16_t m_sharePort = 0;
    std::uint16_t m_videohubPort = 0;
};

// One keep-alive HTTP/1.1 connection on a plain socket.
class HttpClient {
public:
    struct Reply {
        int status = 0;
        std::string contentType;
        std::string body;
    };

    explicit HttpClient(std::uint16_t port);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Reply Exchange(const std::string& method, const std::string& path,
                   const std::string& body = {});

private:
    void ReadMore();

    int m_fd = -1;
    std::uint16_t m_port;
    std::string m_buffer;
};

// Clients of /api/v1/events on plain sockets, all read by one thread with epoll.
class EventSubscribers {
public:
    // Connects `count` clients and waits until each has its snapshot.
    EventSubscribers(std::uint16_t port, int count);
    ~EventSubscribers();
    EventSubscribers(const EventSubscribers&) = delete;
    EventSubscribers& operator=(const EventSubscribers&) = delete;

    // Reads until every client has one more route event; when each had it (monotonic ns).
    std::vector<std::int64_t> AwaitRouteEvents();
    // What Follow() saw: when each client read the last of the events it waited for (0 for a
    // client the service closed), and how many the service closed.
    struct Followed {
        std::vector<std::int64_t> lastRead;
        int closed = 0;
    };
    // Reads until every client that the service keeps has `events` more route events; a client
    // it closes meanwhile is let go. Fail()s when that takes longer than `timeoutNanos`.
    Followed Follow(int events, std::int64_t timeoutNanos);
    // Reads and drops what comes until Stop() is called from another thread; how many clients
    // the service closed meanwhile.
    int Drain();
    void Stop();

private:
    struct Client {
        int fd = -1;
        bool headerRead = false;
        std::string pending;
        int snapshots = 0;
        int routeEvents = 0;
    };
    // Reads what client `index` has; false when the service closed it.
    bool ReadClient(std::size_t index);
    // Reads until done(), telling `read` of each client read and when; Fail()s on a time-out
    // or a client closed by the service.
    void ReadUntil(const std::function<bool()>& done,
                   const std::function<void(std::size_t, std::int64_t)>& read, const char* what);

    std::vector<Client> m_clients;
    int m_epoll = -1;
    int m_stop = -1;
};

// wrk against `url` with two threads: requests per second, or why there are none.
struct WrkResult {
    double requestsPerSecond = 0;
    std::string error;
};
WrkResult RunWrk(const std::string& url, int connections, int seconds);

// nginx with one worker on a free port of 127.0.0.1, serving `body` at `path` with
// `contentType` and Cache-Control: no-store, as korvexd answers it.
class Nginx {
public:
    Nginx(const std::string& path, const std::string& body, const std::string& contentType);
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    std::uint16_t Port() const { return m_port; }

private:
    TempDir m_dir;
    Background m_process;
    std::uint16_t m_port = 0;
};

}  // namespace bench
