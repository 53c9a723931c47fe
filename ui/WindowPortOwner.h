// A window as the owner of a serial port: what the port reports reaches the window on the
// user-interface thread as window messages, one per byte, and errors are shown in the
// "Application Error" box.
#pragma once

#include "framework/Window.h"
#include "serial/PortOwner.h"

class WindowPortOwner : public serial::PortOwner {
public:
    explicit WindowPortOwner(fw::Window* pWnd) : m_pWnd(pWnd) {}

    // One hand-off to the UI thread for the whole read; there the window gets one message per
    // notification and byte, and the monitor thread goes on when the last one has been handled.
    void PortInput(unsigned port, std::uint32_t events, const std::uint8_t* bytes,
                   std::size_t count) override;
    // The box is modal with no owner window, from whichever thread met the failure.
    void PortError(unsigned port, const char* operation, const serial::DeviceError& error) override;
    // The monitor may be blocked handing bytes or a box to the UI thread, so a UI thread that
    // waits for it keeps serving those instead of waiting blind.
    void AwaitMonitorEnd(const std::function<bool()>& monitorEnded) override;
    void MonitorEnded() override;

private:
    fw::Window* m_pWnd;
};
