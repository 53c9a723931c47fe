/*
 * Runs a real ser2net in front of one serial device, reachable on two loopback ports, one raw and
 * one with RFC 2217. The constructor chooses the ports and writes the configuration once, and
 * Start can then be called again after Kill with the same URLs. Start returns true only when the
 * kernel lists both ports as listening.
 */
#include "support/Ser2net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace {

constexpr const char kSer2net[] = "/usr/sbin/ser2net";

// Whether 127.0.0.1:port is in the LISTEN state; read from the kernel's table rather than
// probed, since a probe would be a client and open the device.
bool Listening(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
    // The table shows the address as a hexadecimal number in the machine's byte order, reversed on
    // little-endian, and the port in plain order: port 4000 is 0100007F:0FA0.
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN; the table's heading line matches neither test.
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

}  // namespace

std::uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    // Binding to port 0 lets the kernel choose, and getsockname tells what it chose. The port is
    // released on return, so it is free but not reserved; 0 means failure.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

Ser2net::Ser2net(const std::string& device, unsigned baud) {
    m_config = m_dir / "ser2net.yaml";
    m_rawPort = FreeLoopbackPort();
    // The kernel may hand the same free port out twice in a row.
    for (int tries = 0; tries < 10 && (m_rfc2217Port == 0 || m_rfc2217Port == m_rawPort); ++tries)
        m_rfc2217Port = FreeLoopbackPort();
    // For 9600 baud this ends in "9600n81,local": no parity, 8 data bits, 1 stop bit, modem lines
    // ignored.
    const std::string connector =
        "  connector: serialdev," + device + "," + std::to_string(baud) + "n81,local\n";
    // The stream is a temporary, so the file is flushed and closed before Start has ser2net read
    // it.
    std::ofstream(m_config) << "%YAML 1.1\n---\n"
                            << "connection: &raw\n"
                            << "  accepter: tcp,127.0.0.1," << m_rawPort << "\n"
                            << connector << "connection: &rfc2217\n"
                            << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << m_rfc2217Port << "\n"
                            << connector;
    Start();
}

Ser2net::~Ser2net() = default;

bool Ser2net::Start() {
    // Ends an earlier run first, since both would need the same ports and device.
    Stop(SIGTERM);
    if (m_config.empty() || m_rawPort == 0 || m_rfc2217Port == 0)
        return false;
    // In the foreground (-n), no UUCP lock files (-u): the test owns the device.
    if (!m_child.Start({kSer2net, "-n", "-u", "-P", m_dir / "ser2net.pid", "-c", m_config},
                       m_dir / "ser2net.log"))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(Listening(m_rawPort) && Listening(m_rfc2217Port))) {
        // A child that has ended, for instance over its configuration, fails at once rather than
        // after 5 s.
        if (std::chrono::steady_clock::now() >= deadline || !m_child.Running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void Ser2net::Kill() {
    Stop(SIGKILL);
}

void Ser2net::Stop(int signal) {
    m_child.Stop(signal);
}

std::string Ser2net::RawUrl() const {
    return "tcp://127.0.0.1:" + std::to_string(m_rawPort);
}

std::string Ser2net::Rfc2217Url() const {
    return "rfc2217://127.0.0.1:" + std::to_string(m_rfc2217Port);
}

std::string Ser2net::Log() const {
    std::ifstream log(m_dir / "ser2net.log");
    return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
}
