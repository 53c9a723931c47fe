/*
 * Runs the emulated switch between the pseudo-terminal and the switch model. Each round of Run
 * queues what time has brought (a front-panel change, flood messages), writes what the queue
 * releases, then sleeps in ppoll until a timer, a client or the line needs it. Commands read from
 * the master go through the model, and their replies share one output queue with the reports and
 * the flood. m_writeBlocked ties writing to sleeping: while the terminal takes no more bytes,
 * POLLOUT replaces the timed wake.
 */
#include "tools/switch_sim/Server.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "tools/switch_sim/Noise.h"

namespace switch_sim {
namespace {

// Must directly follow the failed call: another call in between could overwrite errno.
[[noreturn]] void ThrowErrno(const char* call) {
    throw std::system_error(errno, std::generic_category(), call);
}

// Expects a duration that is not negative; Run clamps it. 1,500,000,000 ns becomes 1 s and
// 500,000,000 ns, which keeps the second field below one full second as ppoll requires.
timespec ToTimespec(std::chrono::nanoseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>((duration - seconds).count())};
}

// The log line of a flood's end: how much it made and the routes it left.
std::string FloodDone(const Flood& flood, const SwitchModel& model) {
    std::string outputs = "outputs";
    std::string inputs = "on inputs";
    for (int output = 0; output < SwitchModel::kPorts; ++output) {
        outputs += " " + std::to_string(output + 1);
        inputs += " " + std::to_string(model.Route(output) + 1);
    }
    return "flood done: " + std::to_string(flood.BytesMade()) + " bytes, " +
           std::to_string(flood.Reports()) + " route reports; " + outputs + " " + inputs + " -> " +
           Quoted(model.AllRoutesReport());
}

}  // namespace

// Options and log are kept by reference and the pseudo-terminal by pointer, so they must outlive
// their use here. The first front-panel change comes one full period after construction.
Server::Server(const Options& options, PseudoTerminal& pty, Log& log)
    : m_options(options),
      m_pty(&pty),
      m_log(log),
      m_model(options.ack),
      m_output(options.delay, options.paceBaud),
      m_random(std::random_device{}()),
      m_nextFrontPanel(Clock::now() + options.frontPanelPeriod) {}

RunEnd Server::Run(const sigset_t& sleepMask, const volatile std::sig_atomic_t& stopRequested,
                   const volatile std::sig_atomic_t& unplugRequested) {
    const bool frontPanel = m_options.frontPanelPeriod.count() > 0;
    while (!stopRequested && !unplugRequested) {
        const Clock::time_point now = Clock::now();
        if (frontPanel && now >= m_nextFrontPanel) {
            ChangeRouteOnFrontPanel(now);
        }
        // Fed before the write, so flood bytes that are already due leave in this same round.
        FeedFlood(now);
        WriteDue(now);

        std::optional<Clock::time_point> wake;
        if (frontPanel) {
            wake = m_nextFrontPanel;
        }
        // While the line is blocked the due time may already have passed; counting it would make
        // every sleep zero long. POLLOUT ends the wait instead.
        if (const auto due = m_output.NextDue(); due && !m_writeBlocked) {
            wake = wake ? std::min(*wake, *due) : *due;
        }
        // WriteDue may have made room in the queue, or found a new client and started its flood,
        // after FeedFlood ran. Waking at once gives the flood another turn.
        if (FloodWantsMore() && !m_writeBlocked) {
            wake = now;
        }
        timespec timeout{};
        if (wake) {
            // The clock is read again because the work above took time; a wake already past
            // becomes zero, as ppoll rejects a negative timeout.
            timeout = ToTimespec(std::max(Clock::duration::zero(), *wake - Clock::now()));
        }

        pollfd fds[2] = {
            {m_pty->MasterFd(), static_cast<short>(POLLIN | (m_writeBlocked ? POLLOUT : 0)), 0},
            {m_pty->WatchFd(), POLLIN, 0},
        };
        // With no wake time the null timeout sleeps until a descriptor or a signal. A signal ends
        // it with EINTR, and the loop condition then sees the flag its handler set.
        if (ppoll(fds, 2, wake ? &timeout : nullptr, &sleepMask) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno("ppoll");
        }
        if (fds[1].revents & POLLIN) {
            HandleClientEvents();
        }
        // The emulator's own slave descriptor keeps hang-ups away; one now means the
        // pseudo-terminal is broken, and polling on would only spin.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            throw std::system_error(EIO, std::generic_category(), "poll(master)");
        }
        if (fds[0].revents & POLLOUT) {
            m_writeBlocked = false;
        }
        if (fds[0].revents & POLLIN) {
            // A fresh time, since the sleep may have been long: the reply delay has to count from
            // the arrival of the command.
            ReadCommands(Clock::now());
        }
    }
    // A stop wins when both requests are pending.
    if (stopRequested) {
        m_log.Line("stopping on a signal");
        return RunEnd::kStop;
    }
    m_log.Line("unplugged");
    return RunEnd::kUnplug;
}

// main destroys the old pseudo-terminal before it calls this, so Run must not be entered in
// between. The model is left alone, which is how the routes survive.
void Server::Replug(PseudoTerminal& pty) {
    m_pty = &pty;
    m_output.Clear();
    m_writeBlocked = false;
    m_flood.reset();
}

void Server::HandleClientEvents() {
    for (const ClientEvent event : m_pty->ReadClientEvents()) {
        switch (event) {
            case ClientEvent::kAttached:
                m_log.Line("client attached");
                if (m_options.floodBytes > 0) {
                    // Only the first client to open the line brings this event, so a second one
                    // joining it does not restart the flood.
                    m_flood.emplace(m_options.floodBytes);
                    m_log.Line("flood of " + std::to_string(m_options.floodBytes) +
                               " bytes started");
                }
                break;
            case ClientEvent::kDetached:
                m_output.Clear();
                // The detach has flushed the unread bytes that filled the terminal, so writing may
                // be tried again.
                m_writeBlocked = false;
                // A flood that was made in full has already logged its end in FeedFlood.
                if (m_flood && !m_flood->Done()) {
                    m_log.Line("flood cut short after " + std::to_string(m_flood->BytesMade()) +
                               " bytes");
                }
                m_flood.reset();
                m_log.Line("client detached");
                break;
            case ClientEvent::kTrackingLost:
                m_log.Line("client open/close notifications lost; assuming a client is attached");
                break;
        }
    }
}

// Takes at most 256 bytes a call; poll reports the rest again in the next round. A command split
// between two reads is completed by the model's parser, which keeps its state.
void Server::ReadCommands(Clock::time_point now) {
    char buffer[256];
    const ssize_t length = read(m_pty->MasterFd(), buffer, sizeof buffer);
    if (length < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            return;
        }
        ThrowErrno("read(master)");
    }
    for (const Exchange& exchange :
         m_model.Feed(std::string_view(buffer, static_cast<std::size_t>(length)))) {
        std::string line = "rx " + Quoted(exchange.command) + " " + exchange.note;
        if (!exchange.reply.empty()) {
            line += " -> " + Quoted(exchange.reply);
        }
        m_log.Line(line);
        Send(exchange.reply, now);
    }
}

// Keeps a little of the flood queued: enough that the line never idles while the client reads,
// little enough that replies to its commands are not held up behind megabytes.
bool Server::FloodWantsMore() const {
    // Tested before each push, so the queue can pass this mark by one message: at 16383 bytes
    // another is still made.
    constexpr std::size_t kFloodQueued = std::size_t{16} * 1024;
    return m_flood && !m_flood->Done() && m_output.QueuedBytes() < kFloodQueued;
}

void Server::FeedFlood(Clock::time_point now) {
    while (FloodWantsMore()) {
        m_output.Push(m_flood->Next(m_model, m_random), now);
        // Done means made, not written: the last messages may still be queued when this is logged.
        // It is logged once, as FloodWantsMore is false from then on.
        if (m_flood->Done()) {
            m_log.Line(FloodDone(*m_flood, m_model));
        }
    }
}

void Server::ChangeRouteOnFrontPanel(Clock::time_point now) {
    std::uniform_int_distribution<int> anyOutput(0, SwitchModel::kPorts - 1);
    // Draws from the three inputs left. With the output on input 1, the draws 0, 1 and 2 become 0,
    // 2 and 3, each equally likely.
    std::uniform_int_distribution<int> otherInput(0, SwitchModel::kPorts - 2);
    const int output = anyOutput(m_random);
    int input = otherInput(m_random);
    if (input >= m_model.Route(output)) {
        ++input;  // a change, never the route the output already has
    }
    const std::string report = m_model.FrontPanelChange(output, input);
    m_log.Line("front panel: " + RouteText(output, input) + " -> " + Quoted(report));
    Send(report, now);
    // Counted from the planned time, so small delays do not add up. After a long one the missed
    // changes are skipped: planned for 100 s with a period of 10 s but run at 125 s, the next
    // comes at 135 s, not in a burst.
    m_nextFrontPanel += m_options.frontPanelPeriod;
    if (m_nextFrontPanel <= now) {
        m_nextFrontPanel = now + m_options.frontPanelPeriod;
    }
}

void Server::Send(const std::string& message, Clock::time_point now) {
    if (message.empty()) {
        return;
    }
    // Noise goes into replies and reports only; FeedFlood queues its messages directly. The log
    // shows the message without it.
    if (!m_output.Push(m_options.noise ? AddNoise(message, m_random) : message, now)) {
        m_log.Line("output queue full (the client reads nothing); dropped " + Quoted(message));
    }
}

// Due offers bytes of the oldest message only, so the loop asks again until nothing is due or the
// line blocks.
void Server::WriteDue(Clock::time_point now) {
    while (!m_writeBlocked) {
        const std::string_view due = m_output.Due(now);
        if (due.empty()) {
            return;
        }
        // The emulator's own slave descriptor would let a write succeed with no client there, and
        // the bytes would wait to greet the next one.
        if (!m_pty->ClientAttached()) {
            // The notification of a client's open may still be unread; look before dropping.
            HandleClientEvents();
            if (!m_pty->ClientAttached()) {
                m_log.Line("no client attached; dropped what was waiting to be sent");
                m_output.Clear();
                return;
            }
            continue;  // a detach among those events has emptied the queue
        }
        const ssize_t written = write(m_pty->MasterFd(), due.data(), due.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                m_writeBlocked = true;
                return;
            }
            ThrowErrno("write(master)");
        }
        // A write may take only part of the bytes; the rest stays queued and is offered again.
        m_output.Consume(static_cast<std::size_t>(written));
    }
}

}  // namespace switch_sim
