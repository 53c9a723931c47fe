// What the MQTT tests run: a real mosquitto on 127.0.0.1 with a port of its own, korvexd as a
// child process, and a probe client that watches and publishes on the broker.
#pragma once

#include <json/value.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

struct mosquitto;

// mosquitto serving 127.0.0.1 on a free port; with a user, a password file and an ACL that
// lets the user (and only it) reach korvex/# and homeassistant/#.
class Broker {
public:
    struct Account {
        std::string user;
        std::string password;
    };
    explicit Broker(std::vector<Account> accounts = {});
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    bool Start();
    void Stop();
    bool Running() const { return m_child.Pid() > 0; }
    std::uint16_t Port() const { return m_port; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(m_port); }
    std::string Log() const;

private:
    TempFolder m_folder{"korvex-mqtt"};
    std::string m_dir = m_folder.Path();
    std::uint16_t m_port = 0;
    ChildProgram m_child;
};

// korvexd with its standard error in a file.
class Service {
public:
    explicit Service(std::vector<std::string> args);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Waits for the status line; false when korvexd ended or never said it.
    bool Started(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void Kill(int signal);
    // The exit status, waiting at most `limit`; -1 when it did not end.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(5));
    std::string Errors() const;
    bool WaitForError(const std::string& text,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // The HTTP port, from the status line; 0 before it.
    std::uint16_t ApiPort() const;

private:
    TempFolder m_folder{"korvexd"};
    std::string m_dir = m_folder.Path();
    ChildProgram m_child;
};

struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::string body;
};

// One HTTP request to 127.0.0.1:port on a connection of its own, bounded in time.
HttpAnswer HttpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body = {});

// A client of the broker for the test: subscribes, keeps the last payload of each topic, and
// publishes.
class Probe {
public:
    Probe(std::uint16_t port, const std::string& user = {}, const std::string& password = {});
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool Connected() const { return m_connected; }
    int RefusedCode() const { return m_refused; }
    void Subscribe(const std::string& topic);
    void Publish(const std::string& topic, const std::string& payload, bool retain = false);
    // Runs the client until `done` holds or the limit passes; returns done().
    template <class Done>
    bool RunUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end)
            Step();
        return done();
    }
    // Waits for a message on `topic` with `payload`.
    bool Await(const std::string& topic, const std::string& payload,
               std::chrono::milliseconds limit = std::chrono::seconds(5));

    // What the broker holds retained, topic -> payload: the retained messages a new
    // subscriber to everything gets, up to a message of its own that comes after them.
    using Retained = std::map<std::string, std::string>;
    static Retained RetainedOn(std::uint16_t port);

    std::map<std::string, std::string> last;                    // topic -> last payload
    std::vector<std::pair<std::string, std::string>> messages;  // in order
    Retained retained;                                          // the messages that came retained

private:
    void Step();

    mosquitto* m_client = nullptr;
    bool m_connected = false;
    int m_refused = -1;
};

// A payload or body as JSON; null for text that is not.
Json::Value Parsed(const std::string& text);
