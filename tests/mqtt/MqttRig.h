// What the MQTT tests run besides korvexd (support/Korvexd.h): a real mosquitto on 127.0.0.1
// with a port of its own, and a probe client that watches and publishes on the broker.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
    bool Running() const { return m_pid > 0; }
    std::uint16_t Port() const { return m_port; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(m_port); }
    std::string Log() const;

private:
    std::string m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

// A client of the broker for the test: subscribes, keeps the last payload of each topic, and
// publishes.
class Probe {
public:
    Probe(std::uint16_t port, const std::string& user = {}, const std::string& password = {});
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool Connected() const { return m_bConnected; }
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

    std::map<std::string, std::string> last;                    // topic -> last payload
    std::vector<std::pair<std::string, std::string>> messages;  // in order

private:
    void Step();

    mosquitto* m_client = nullptr;
    bool m_bConnected = false;
    int m_refused = -1;
};
