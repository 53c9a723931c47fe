// A pseudo-terminal pair: the port under test opens the terminal by its path, the test plays the
// device on the other side.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

class PseudoTerminal {
public:
    PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal();

    bool IsOpen() const { return m_device >= 0 && m_terminal >= 0; }
    // The path the port opens (set as KORVEX_COMn).
    const std::string& Path() const { return m_path; }
    // The test's own descriptor of the port's terminal: it shares the line state and the input
    // queue with the port's descriptor, but not the port's flock.
    int Terminal() const { return m_terminal; }
    // Bytes the device has sent that the port has not read yet.
    int QueuedForPort() const;

    // Sends bytes as the device; serves the UI thread while the terminal's input is full.
    bool Send(std::string_view bytes, std::chrono::milliseconds timeout);
    // What the port wrote: up to count bytes, waiting at most timeout, serving the UI thread.
    std::string Receive(std::size_t count, std::chrono::milliseconds timeout);
    // The device goes away: the terminal is hung up.
    void Unplug();

private:
    int m_device = -1;
    int m_terminal = -1;
    std::string m_path;
};
