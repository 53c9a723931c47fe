// What a CSerialPort tells the object that owns it. The port's monitor thread calls these and
// goes on only when each has returned, so the owner sees everything in order and may hand it to
// another thread as long as it waits there for the work to be done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "serial/SerialDevice.h"

namespace serial {

class PortOwner {
public:
    PortOwner() = default;
    PortOwner(const PortOwner&) = delete;
    PortOwner& operator=(const PortOwner&) = delete;
    virtual ~PortOwner() = default;

    // One round of input on port `port`: the notification of every event bit set in `events`
    // (WM_PORT_CTS, WM_PORT_EVENT_CHAR, WM_PORT_BREAK, WM_PORT_LINE_ERROR, WM_PORT_RING, in that
    // order), then WM_PORT_RXCHAR for each of `count` bytes, in order.
    virtual void PortInput(unsigned port, std::uint32_t events, const std::uint8_t* bytes,
                           std::size_t count) = 0;
    // A failed step of the port, named as the error box names it ("ReadFile()"), with the system
    // call and errno captured where it failed. Monitor thread or the port user's thread.
    virtual void PortError(unsigned port, const char* operation, const DeviceError& error) = 0;

    // The port user's thread waits here until monitorEnded() holds. An owner whose PortInput or
    // PortError hand work to this very thread must keep doing that work while it waits.
    virtual void AwaitMonitorEnd(const std::function<bool()>& monitorEnded) = 0;
    // Monitor thread, as it ends: what AwaitMonitorEnd waits for has changed.
    virtual void MonitorEnded() = 0;
};

}  // namespace serial
