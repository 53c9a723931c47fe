// One serial port: opened and configured by InitialisePort, served by a monitor thread that
// writes what the owner hands over and delivers every received byte to the owner window as a
// synchronous message, one byte per message, in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/Types.h"
#include "framework/Window.h"
#include "serial/SerialDevice.h"

// Valid port numbers are 1 to MaxSerialPortNum.
inline constexpr unsigned MaxSerialPortNum = 25;

// Notifications to the owner. WParam is the byte for WM_PORT_RXCHAR and 0 for the others;
// LParam is the port number.
inline constexpr fw::Message WM_PORT_BREAK = fw::kMsgUser + 1;
inline constexpr fw::Message WM_PORT_CTS = fw::kMsgUser + 2;
inline constexpr fw::Message WM_PORT_LINE_ERROR = fw::kMsgUser + 4;
inline constexpr fw::Message WM_PORT_RING = fw::kMsgUser + 5;
inline constexpr fw::Message WM_PORT_RXCHAR = fw::kMsgUser + 7;
inline constexpr fw::Message WM_PORT_EVENT_CHAR = fw::kMsgUser + 8;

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

// All operations but the monitor's own run on the user-interface thread. The owner must not call
// InitialisePort, ClosePort or destroy the port while it handles one of this port's own
// notifications: the monitor thread waits for that handler to return.
class CSerialPort {
public:
    CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;
    // Ends a running monitor thread, closes the device and the events and frees the buffer.
    virtual ~CSerialPort();

    // Opens COM<portnr> (see serial/PortNames.h) for exclusive use and configures it. Returns
    // false when the device could not be opened, with the reason on standard error; a setting
    // the device refuses is shown in the error box and the port stays open (returns true).
    bool InitialisePort(fw::Window* pPortOwner, unsigned portnr, unsigned baud, char parity,
                        unsigned databits, unsigned stopbits, std::uint32_t dwCommEvents,
                        unsigned writebuffersize);

    bool StartMonitor();
    // Cooperative: a suspended monitor finishes what it is doing, then waits at the top of its
    // loop until resumed or stopped.
    bool ResumeMonitor();
    bool SuspendMonitor();

    // Hands text to the monitor thread, which writes it; a text not yet taken is replaced.
    void SendText(const char* text);
    void SignalStop();
    void ClosePort();

    void ReportPortError(const char* operation, const serial::DeviceError& error);

private:
    void MonitorThread();
    void WaitWhileSuspended();
    void ReceiveAvailable();
    void Deliver(const std::uint8_t* bytes, std::size_t count);
    void SendPending();
    void LoseDevice(const char* operation, const serial::DeviceError& error);
    const char* ConfigureDevice(const char* definition, serial::DeviceError& error);
    bool StopMonitor();

    std::unique_ptr<std::thread> m_pMonitorThread;
    std::mutex m_csPort;  // the device: configuration, each read, each purge with its write
    std::atomic<bool> m_bMonitorAlive{false};
    serial::Event m_hStopEvent;
    serial::DeviceHandle m_hComm = 0;  // 0: none; -1: the last open failed
    serial::Event m_hSendEvent;
    serial::WaitHandles m_hWaitHandles{-1, -1, -1};
    serial::CommTimeouts m_timeouts;
    serial::LineState m_commState{};
    fw::Window* m_pOwnerWnd = nullptr;
    unsigned m_nPort = 0;
    std::unique_ptr<char[]> m_pSendBuffer;
    std::uint32_t m_dwEventMask = 0;
    unsigned m_nSendBufferSize = 0;

    std::mutex m_csSendBuffer;  // the send buffer and the send event between SendText and writes
    std::mutex m_csSuspend;
    std::condition_variable m_cvResume;
    bool m_bSuspended = false;
    bool m_bDeviceLost = false;  // monitor thread only: the device failed and is left alone
};
