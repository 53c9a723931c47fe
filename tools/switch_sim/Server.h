// The emulator's event loop: one thread, one ppoll() over the pseudo-terminal, the client
// watch and the timers, sleeping whenever there is nothing to do.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <random>
#include <string>

#include "tools/switch_sim/Flood.h"
#include "tools/switch_sim/Log.h"
#include "tools/switch_sim/Options.h"
#include "tools/switch_sim/OutputQueue.h"
#include "tools/switch_sim/Pty.h"
#include "tools/switch_sim/SwitchModel.h"

namespace switch_sim {

enum class RunEnd { kStop, kUnplug };

class Server {
public:
    Server(const Options& options, PseudoTerminal& pty, Log& log);

    // Serves until a stop or an unplug is requested by a signal; the signals must be blocked by
    // the caller and are let through only while the loop sleeps, so none is lost between a
    // check and the sleep. Throws std::system_error when the pseudo-terminal fails.
    RunEnd Run(const sigset_t& sleepMask, const volatile std::sig_atomic_t& stopRequested,
               const volatile std::sig_atomic_t& unplugRequested);
    // Serves `pty` from now on, as a switch that has been plugged in again: its routes and
    // settings are kept, whatever was on its way to the old line is not.
    void Replug(PseudoTerminal& pty);

private:
    using Clock = OutputQueue::Clock;

    void HandleClientEvents();
    bool FloodWantsMore() const;
    void FeedFlood(Clock::time_point now);
    void ReadCommands(Clock::time_point now);
    void WriteDue(Clock::time_point now);
    void ChangeRouteOnFrontPanel(Clock::time_point now);
    void Send(const std::string& message, Clock::time_point now);

    const Options& m_options;
    PseudoTerminal* m_pty;
    Log& m_log;
    SwitchModel m_model;
    OutputQueue m_output;
    std::mt19937 m_random;
    bool m_writeBlocked = false;
    Clock::time_point m_nextFrontPanel;
    std::optional<Flood> m_flood;  // the flood of the client attached, while it lasts
};

}  // namespace switch_sim
