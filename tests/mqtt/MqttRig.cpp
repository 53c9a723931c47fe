/*
 * Runs the real programs the MQTT tests talk to and watches them from outside. The broker and
 * korvexd are child processes whose output goes to files in temporary folders; readiness is found
 * by polling, the broker's by connecting to its port, korvexd's by reading its status line from
 * that file. The probe has no thread of its own: its callbacks fill its maps and list while the
 * test runs its loop, so nothing arrives between calls to RunUntil, Await or Subscribe.
 */
#include "tests/mqtt/MqttRig.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/ChildProcess.h"
#include "support/KorvexdStatus.h"
#include "support/Ser2net.h"

namespace {

using namespace std::chrono_literals;

// libmosquitto is set up once for each program that has the rig's clients, before its tests.
class MqttLibrary : public testing::Environment {
public:
    void SetUp() override { mosquitto_lib_init(); }
    void TearDown() override { mosquitto_lib_cleanup(); }
};
// Registration runs while static objects are set up, so it is done before main starts the tests;
// googletest owns the object and deletes it.
const auto* const kLibrary = testing::AddGlobalTestEnvironment(new MqttLibrary);

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// An exit status as a shell gives it: the code, or 128 and the signal; -1 for none.
int ExitStatus(const std::optional<int>& status) {
    if (!status)
        return -1;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

}  // namespace

Broker::Broker(std::vector<Account> accounts) {
    m_port = FreeLoopbackPort();
    std::ofstream config(m_dir + "/mosquitto.conf");
    config << "listener " << m_port << " 127.0.0.1\npersistence false\nlog_dest stderr\n";
    // Started as root, mosquitto becomes user mosquitto and could not read this private folder.
    if (geteuid() == 0)
        config << "user root\n";
    if (accounts.empty()) {
        config << "allow_anonymous true\n";
    } else {
        config << "allow_anonymous false\npassword_file " << m_dir << "/passwords\nacl_file "
               << m_dir << "/acl\n";
        std::ofstream acl(m_dir + "/acl");
        for (const Account& account : accounts) {
            std::vector<std::string> args{"/usr/bin/mosquitto_passwd", "-b", m_dir + "/passwords",
                                          account.user, account.password};
            // -c creates the password file anew and would drop the accounts already in it, so it
            // goes in for the first account alone.
            if (!std::filesystem::exists(m_dir + "/passwords"))
                args.insert(args.begin() + 1, "-c");
            RunChild(args, EnvironmentWithoutDisplay(), {}, 10s);
            acl << "user " << account.user << "\ntopic readwrite korvex/#\n"
                << "topic readwrite homeassistant/#\n";
        }
    }
    // Closing writes the buffered text out: mosquitto reads the file as soon as it starts.
    config.close();
    Start();
}

Broker::~Broker() {
    Stop();
}

bool Broker::Start() {
    const bool started =
        m_child.Start({"/usr/sbin/mosquitto", "-c", m_dir + "/mosquitto.conf"}, m_dir + "/log");
    // Up to 200 tries with 20 ms between them, so about 4 seconds. A child that did not start
    // skips the loop and ends in Stop() like one that did not listen in time.
    for (int tries = 0; started && tries < 200; ++tries) {
        if (Accepts(m_port))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    Stop();
    return false;
}

void Broker::Stop() {
    m_child.Stop(SIGKILL);
}

std::string Broker::Log() const {
    return ReadFile(m_dir + "/log");
}

Service::Service(std::vector<std::string> args) {
    args.insert(args.begin(), KORVEXD);
    // Port 0 lets the kernel choose a free port, so many services run side by side; ApiPort()
    // reads the chosen one from the status line. An option counts as given when it stands as an
    // argument of its own.
    for (const char* option : {"--listen", "--line-share", "--videohub"}) {
        if (std::find(args.begin(), args.end(), option) == args.end()) {
            args.emplace_back(option);
            args.emplace_back("127.0.0.1:0");
        }
    }
    if (std::find(args.begin(), args.end(), "--state-dir") == args.end()) {
        args.emplace_back("--state-dir");
        args.push_back(m_dir + "/state");
    }
    m_child.Start(args, m_dir + "/stderr");
}

Service::~Service() {
    m_child.Stop(SIGKILL);
}

bool Service::Started(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The loop also ends when the process does, so the last line asks again: a service that wrote
    // its status line and then exited has not started.
    while (m_child.Running() && !ReadKorvexdStatus(Errors())) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return m_child.Running();
}

void Service::Kill(int signal) {
    // kill() with 0 would signal the test's own process group, and with -1 far more than that.
    if (m_child.Pid() > 0)
        kill(m_child.Pid(), signal);
}

int Service::Wait(std::chrono::milliseconds limit) {
    return ExitStatus(m_child.Wait(limit));
}

std::string Service::Errors() const {
    return ReadFile(m_dir + "/stderr");
}

bool Service::WaitForError(const std::string& text, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The whole file is searched at each try, so a line written before the call counts as well.
    while (Errors().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::uint16_t Service::ApiPort() const {
    const std::optional<KorvexdStatus> status = ReadKorvexdStatus(Errors());
    return status ? status->apiPort : 0;
}

HttpAnswer HttpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body) {
    HttpAnswer answer;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end
        // the test program. A request sent in part counts as no answer, status 0.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            std::string reply;
            char buffer[4096];
            for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
                reply.append(buffer, static_cast<std::size_t>(got));
            // "HTTP/1.1 " is 9 characters, so the code is at 9 to 11 and the reply needs 12:
            // "HTTP/1.1 204 No Content" gives 204.
            if (reply.starts_with("HTTP/1.1 ") && reply.size() >= 12)
                answer.status = std::stoi(reply.substr(9, 3));
            if (const std::size_t head = reply.find("\r\n\r\n"); head != std::string::npos)
                answer.body = reply.substr(head + 4);
        }
    }
    close(fd);
    return answer;
}

Probe::Probe(std::uint16_t port, const std::string& user, const std::string& password) {
    // A null id has the library make a random one, so probes do not push each other off the
    // broker. `this` comes back as `self` in the callbacks, so the probe must stay where it is in
    // memory.
    m_client = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(m_client, [](mosquitto*, void* self, int code) {
        auto* probe = static_cast<Probe*>(self);
        probe->m_connected = code == 0;
        probe->m_refused = code;
    });
    mosquitto_message_callback_set(
        m_client, [](mosquitto*, void* self, const mosquitto_message* message) {
            auto* probe = static_cast<Probe*>(self);
            const std::string payload(static_cast<const char*>(message->payload),
                                      static_cast<std::size_t>(message->payloadlen));
            probe->last[message->topic] = payload;
            // The broker sets the flag on messages it held when the subscription came; one
            // published later arrives without it, even if it was published as retained.
            if (message->retain)
                probe->retained[message->topic] = payload;
            probe->messages.emplace_back(message->topic, payload);
        });
    if (!user.empty())
        mosquitto_username_pw_set(m_client, user.c_str(), password.c_str());
    // m_refused is -1 until the broker answers, and 0 when it accepts, so 0 or more means an
    // answer of either kind.
    if (mosquitto_connect(m_client, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS)
        RunUntil([this] { return m_refused >= 0; });
}

Probe::~Probe() {
    mosquitto_disconnect(m_client);
    mosquitto_destroy(m_client);
}

Probe::Retained Probe::RetainedOn(std::uint16_t port) {
    Probe probe(port);
    mosquitto_subscribe(probe.m_client, nullptr, "#", 1);
    // The broker takes the subscription first, so the mark queues up behind the retained messages.
    // It arrives as a live message and stays out of the result.
    probe.Publish("korvex-test/mark", "end");
    probe.RunUntil([&] { return probe.last.contains("korvex-test/mark"); });
    return probe.retained;
}

void Probe::Subscribe(const std::string& topic) {
    mosquitto_subscribe(m_client, nullptr, topic.c_str(), 1);
    // Retained messages arrive right after the subscription; a moment lets them in.
    RunUntil([] { return false; }, 200ms);
}

void Probe::Publish(const std::string& topic, const std::string& payload, bool retain) {
    mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, retain);
    // Written only: a message read here, before the caller awaits it, would be missed.
    mosquitto_loop_write(m_client, 1);
}

bool Probe::Await(const std::string& topic, const std::string& payload,
                  std::chrono::milliseconds limit) {
    // Messages already received do not count: a state that may be there by now is looked up in
    // `last` instead.
    const std::size_t seen = messages.size();
    return RunUntil(
        [&] {
            for (std::size_t i = seen; i < messages.size(); ++i) {
                if (messages[i].first == topic && messages[i].second == payload)
                    return true;
            }
            return false;
        },
        limit);
}

void Probe::Step() {
    mosquitto_loop(m_client, 20, 1);
}

Json::Value Parsed(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    Json::parseFromStream(builder, in, &value, &errors);
    return value;
}
