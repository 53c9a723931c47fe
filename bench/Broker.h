// mosquitto for the MQTT figures: the broker itself on a free port of 127.0.0.1, and a client
// of it that records what comes and when.
#pragma once

#include <mosquitto.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/Service.h"

namespace bench {

// mosquitto on a free port of 127.0.0.1, nothing kept between runs, nor across a restart.
class Mosquitto {
public:
    Mosquitto();
    Mosquitto(const Mosquitto&) = delete;
    Mosquitto& operator=(const Mosquitto&) = delete;

    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(m_port); }
    std::uint16_t Port() const { return m_port; }
    pid_t Pid() const { return m_process.Pid(); }
    // What it logged (connections, disconnections, warnings).
    std::string Log() const;
    // Ends the broker; its clients lose their connections and it forgets what it retained.
    void Stop() { m_process.Stop(); }
    // Starts it on the same port and waits until it takes connections.
    void Start();

private:
    TempDir m_dir;
    Background m_process;
    std::uint16_t m_port = 0;
};

// A client of the broker that records when each message came.
class Watcher {
public:
    struct Message {
        std::string topic;
        std::string payload;
        std::int64_t at;
        bool retained;
    };

    Watcher(std::uint16_t port, const std::string& subscription);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    void Subscribe(const std::string& topic);
    void Publish(const std::string& topic, const std::string& payload);
    // Runs the client until a message on `topic` with `payload` has come after `from`.
    const Message& Await(const std::string& topic, const std::string& payload, std::size_t from);
    // Runs the client until done() after a message came, or Fail()s after `timeoutNanos`,
    // naming `what` it waited for, and what `more` tells of it.
    void RunUntil(const std::function<bool()>& done, std::int64_t timeoutNanos,
                  const std::string& what, const std::function<std::string()>& more = {});
    // Runs the client for `nanos`, taking what comes.
    void RunFor(std::int64_t nanos);
    // Runs the client until nothing has come for half a second.
    void AwaitQuiet();

    std::vector<Message> messages;

private:
    // One turn of the client's loop; Fail()s when the broker has dropped it.
    void Step(int timeoutMs);

    mosquitto* m_client = nullptr;
};

}  // namespace bench
