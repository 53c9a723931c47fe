// One serial port: opened and configured by InitialisePort, served by a monitor thread that
// writes what the owner hands over and delivers every received byte to the owner, one
// notification per byte, in order, waiting until the owner has handled them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "serial/Device.h"
#include "serial/Line.h"
#include "serial/PortNames.h"
#include "serial/PortOwner.h"
#include "serial/SerialDevice.h"

// Valid port numbers are 1 to MaxSerialPortNum, one more than the port list offers: 25 has no
// entry in the list, yet InitialisePort opens it like any other (KORVEX_COM25, or the 25th
// device present).
inline constexpr unsigned MaxSerialPortNum = serial::kComPortCount + 1;

// The notifications an owner window receives, numbered from the window messages' user range
// (0x400). WParam is the byte for WM_PORT_RXCHAR and 0 for the others; LParam is the port number.
inline constexpr unsigned WM_PORT_BREAK = 0x0400 + 1;
inline constexpr unsigned WM_PORT_CTS = 0x0400 + 2;
inline constexpr unsigned WM_PORT_LINE_ERROR = 0x0400 + 4;
inline constexpr unsigned WM_PORT_RING = 0x0400 + 5;
inline constexpr unsigned WM_PORT_RXCHAR = 0x0400 + 7;
inline constexpr unsigned WM_PORT_EVENT_CHAR = 0x0400 + 8;

// The event mask given to InitialisePort. Every time the device has input, the monitor sends the
// notifications of the bits set here (WM_PORT_CTS, WM_PORT_EVENT_CHAR, WM_PORT_BREAK,
// WM_PORT_LINE_ERROR, WM_PORT_RING, in that order), then, with EV_RXCHAR, the bytes. Without
// EV_RXCHAR nothing is read, and the input is dropped by the purge before the next write.
inline constexpr std::uint32_t EV_RXCHAR = 0x0001;
inline constexpr std::uint32_t EV_RXFLAG = 0x0002;
inline constexpr std::uint32_t EV_CTS = 0x0008;
inline constexpr std::uint32_t EV_BREAK = 0x0040;
inline constexpr std::uint32_t EV_ERR = 0x0080;
inline constexpr std::uint32_t EV_RING = 0x0100;

namespace serial {

// The text of the error box for a failed step: "WARNING:  ReadFile() Failed with the following
// error: \n<what and why>\nPort: <port>\n".
std::string PortErrorText(const char* operation, const DeviceError& error, unsigned port);

}  // namespace serial

// All operations but the monitor's own run on one thread, the port user's (the user-interface
// thread of a window). The owner must not call InitialisePort, ClosePort or destroy the port
// while it handles one of this port's own notifications: the monitor thread waits for that
// handler to return.
class CSerialPort {
public:
    CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;
    // Ends a running monitor thread, closes the device and the events and frees the buffer.
    virtual ~CSerialPort();

    // Opens COM<portnr> (see serial/PortNames.h) for exclusive use and configures it. Fails
    // when the device could not be opened, with the captured error; a setting the device
    // refuses is reported to the owner and the port stays open (the open succeeds).
    serial::OpenResult InitialisePort(serial::PortOwner* pPortOwner, unsigned portnr, unsigned baud,
                                      char parity, unsigned databits, unsigned stopbits,
                                      std::uint32_t dwCommEvents, unsigned writebuffersize);

    bool StartMonitor();
    // Cooperative: a suspended monitor finishes what it is doing, then waits at the top of its
    // loop until resumed or stopped.
    bool ResumeMonitor();
    bool SuspendMonitor();

    // Hands text to the monitor thread, which writes every text in the order handed over. The
    // texts not yet taken share the send buffer: one that does not fit is refused and reported.
    void SendText(const char* text);
    void SignalStop();
    void ClosePort();

    // Tells the owner (or, without one, standard error) that `operation` failed.
    void ReportPortError(const char* operation, const serial::DeviceError& error);

private:
    void MonitorThread();
    void WaitWhileSuspended();
    void ReceiveAvailable();
    void Deliver(const std::uint8_t* bytes, std::size_t count);
    void SendPending();
    void WriteText(std::string_view text, bool purgeFirst);
    void LoseDevice(const char* operation, const serial::DeviceError& error);
    const char* ConfigureDevice(const serial::LineSettings& settings, serial::DeviceError& error);
    bool StopMonitor();

    std::unique_ptr<std::thread> m_pMonitorThread;
    std::mutex m_csPort;  // the device: configuration, each read, each purge with its write
    std::atomic<bool> m_bMonitorAlive{false};
    serial::WakeEvent m_hStopEvent;
    serial::CommHandle m_hComm;
    serial::WakeEvent m_hSendEvent;
    serial::WaitHandles m_hWaitHandles{-1, -1, -1};
    serial::CommTimeouts m_timeouts;
    serial::LineState m_commState{};
    serial::PortOwner* m_pOwnerWnd = nullptr;
    unsigned m_nPort = 0;
    std::unique_ptr<char[]> m_pSendBuffer;  // the texts not yet taken, each NUL-terminated
    std::uint32_t m_dwEventMask = 0;
    unsigned m_nSendBufferSize = 0;
    unsigned m_nSendBufferUsed = 0;  // bytes of the texts in the send buffer, NULs included

    std::mutex m_csSendBuffer;  // the send buffer and the send event between SendText and writes
    std::mutex m_csSuspend;
    std::condition_variable m_cvResume;
    bool m_bSuspended = false;
    bool m_bDeviceLost = false;  // monitor thread only: the device failed and is left alone
};
