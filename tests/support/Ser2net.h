// Debian's ser2net serving a pseudo-terminal on loopback, for the tests of the network device
// kinds: a raw TCP and an RFC 2217 accepter, each on a free port of 127.0.0.1, no banner.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

class Ser2net {
public:
    // Serves device with its line at baud; started at once.
    explicit Ser2net(const std::string& device, unsigned baud = 115200);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Starts ser2net again on the same ports; true once both accept.
    bool Start();
    bool Running() const { return m_child.Pid() > 0; }
    // Ends ser2net at once, as a crash or a power cut would: its clients see their connections
    // closed without a word.
    void Kill();

    std::string RawUrl() const;
    std::string Rfc2217Url() const;
    // What ser2net printed, for a failing test's message.
    std::string Log() const;

private:
    void Stop(int signal);

    TempFolder m_dir{"korvex-ser2net"};
    std::string m_config;
    std::uint16_t m_rawPort = 0;
    std::uint16_t m_rfc2217Port = 0;
    ChildProgram m_child;
};

// A port of 127.0.0.1 that nothing listens on at the moment.
std::uint16_t FreeLoopbackPort();
