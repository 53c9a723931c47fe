/*
 * Starts a mosquitto process and drives a client of it on the caller's thread. Messages are taken
 * in only while Step() turns the client's loop; the callback then appends them to `messages` with
 * their arrival time. The waiting methods all go through Step() and differ in when they stop.
 * mosquitto_lib_init() has to come before either class is used, as both create clients.
 */
#include "bench/Broker.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "bench/Support.h"
#include "support/Ser2net.h"

namespace bench {
namespace {

constexpr std::int64_t kWaitNanos = 10'000'000'000;
// Quiet this long, and what the broker had to carry has all gone through.
constexpr std::int64_t kQuietNanos = 500'000'000;

}  // namespace

void Watcher::Step(int timeoutMs) {
    // A watcher the broker dropped would wait for nothing until its time-out.
    if (const int code = mosquitto_loop(m_client, timeoutMs, 1); code != MOSQ_ERR_SUCCESS)
        Fail(std::string("the benchmark's client lost the broker: ") + mosquitto_strerror(code));
}

Mosquitto::Mosquitto() : m_port(FreeLoopbackPort()) {
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // Start() launches the broker. Run as root, mosquitto would otherwise switch to an
    // unprivileged user.
    std::ofstream(m_dir.Path() + "/mosquitto.conf")
        << "listener " << m_port << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
        << "set_tcp_nodelay true\n"
        << (geteuid() == 0 ? "user root\n" : "");
    Start();
}

void Mosquitto::Start() {
    m_process.Start({"/usr/sbin/mosquitto", "-c", m_dir.Path() + "/mosquitto.conf"},
                    m_dir.Path() + "/log");
    const std::int64_t deadline = MonotonicNanos() + kWaitNanos;
    // The broker's own client is the probe: it connects once the broker listens.
    for (;;) {
        mosquitto* probe = mosquitto_new(nullptr, true, nullptr);
        const bool up = mosquitto_connect(probe, "127.0.0.1", m_port, 30) == MOSQ_ERR_SUCCESS;
        mosquitto_destroy(probe);
        if (up)
            break;
        // A broker that exits early ends the wait at once instead of using up the ten seconds.
        if (m_process.Exited() || MonotonicNanos() > deadline)
            Fail("mosquitto did not start:\n" + ReadFile(m_dir.Path() + "/log"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Mosquitto::Log() const {
    return ReadFile(m_dir.Path() + "/log");
}

Watcher::Watcher(std::uint16_t port, const std::string& subscription) {
    // With no id given the library makes up a random one, so several watchers can be connected
    // together without displacing each other. `this` comes back as the callback's `self`.
    m_client = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_message_callback_set(
        m_client, [](mosquitto*, void* self, const mosquitto_message* message) {
            // Topic and payload are copied because the library frees the message after the
            // callback; the payload is taken by length, as it need not end in a null.
            static_cast<Watcher*>(self)->messages.push_back(
                {message->topic,
                 std::string(static_cast<const char*>(message->payload),
                             static_cast<std::size_t>(message->payloadlen)),
                 MonotonicNanos(), message->retain});
        });
    if (mosquitto_connect(m_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        Fail("cannot connect to mosquitto");
    mosquitto_subscribe(m_client, nullptr, subscription.c_str(), 0);
}

Watcher::~Watcher() {
    mosquitto_destroy(m_client);
}

void Watcher::Subscribe(const std::string& topic) {
    mosquitto_subscribe(m_client, nullptr, topic.c_str(), 0);
}

void Watcher::Publish(const std::string& topic, const std::string& payload) {
    mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 0, false);
    // Writes out what is still queued now, rather than at the next Step().
    mosquitto_loop_write(m_client, 1);
}

const Watcher::Message& Watcher::Await(const std::string& topic, const std::string& payload,
                                       std::size_t from) {
    std::size_t found = 0;
    RunUntil(
        [&] {
            // `from` moves on between calls, so each message is compared once: starting at 10 with
            // 12 messages and no match, the next check begins at 12.
            for (; from < messages.size(); ++from) {
                if (messages[from].topic == topic && messages[from].payload == payload) {
                    found = from;
                    return true;
                }
            }
            return false;
        },
        kWaitNanos, topic + " " + payload);
    // The reference points into the vector, so it holds only until another message is appended.
    return messages[found];
}

void Watcher::RunUntil(const std::function<bool()>& done, std::int64_t timeoutNanos,
                       const std::string& what, const std::function<std::string()>& more) {
    const std::int64_t deadline = MonotonicNanos() + timeoutNanos;
    while (!done()) {
        // The deadline is looked at between steps, so the condition gets one more check after the
        // last step.
        if (MonotonicNanos() > deadline)
            Fail("no " + what + " from the broker" + (more ? ":\n" + more() : std::string()));
        Step(5);
    }
}

void Watcher::RunFor(std::int64_t nanos) {
    const std::int64_t end = MonotonicNanos() + nanos;
    while (MonotonicNanos() < end)
        Step(20);
}

void Watcher::AwaitQuiet() {
    std::int64_t last = MonotonicNanos();
    std::size_t seen = messages.size();
    while (MonotonicNanos() - last < kQuietNanos) {
        Step(20);
        // Each arrival restarts the quiet period: one message 400 ms in makes the whole wait about
        // 900 ms. There is no upper limit, so steady traffic keeps this running.
        if (messages.size() != seen) {
            seen = messages.size();
            last = MonotonicNanos();
        }
    }
}

}  // namespace bench
