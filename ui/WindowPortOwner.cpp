/*
 * Carries serial port reports from the monitor thread to a window. PortInput turns event bits and
 * bytes into direct WindowProc calls on the user-interface thread, while PortError shows a box. At
 * shutdown AwaitMonitorEnd keeps that thread serving hand-offs until MonitorEnded wakes it.
 */
#include "ui/WindowPortOwner.h"

#include "framework/MessageBox.h"
#include "framework/Types.h"
#include "framework/UiThread.h"
#include "serial/SerialPort.h"

namespace {

// Pins the two ends of the range, at offsets 1 and 7 from kMsgUser; the values between them are
// not checked.
static_assert(WM_PORT_BREAK == fw::kMsgUser + 1 && WM_PORT_RXCHAR == fw::kMsgUser + 7,
              "the port's notifications are window messages of the user range");

struct EventMessage {
    std::uint32_t bit;
    fw::Message message;
};

// The order here is the order of delivery when several bits are set: with EV_BREAK and EV_CTS
// together, the CTS message comes first. Bits without a row are ignored.
constexpr EventMessage kEventMessages[] = {
    {EV_CTS, WM_PORT_CTS},        {EV_RXFLAG, WM_PORT_EVENT_CHAR}, {EV_BREAK, WM_PORT_BREAK},
    {EV_ERR, WM_PORT_LINE_ERROR}, {EV_RING, WM_PORT_RING},
};

}  // namespace

void WindowPortOwner::PortInput(unsigned port, std::uint32_t events, const std::uint8_t* bytes,
                                std::size_t count) {
    // Without a window the whole read is dropped, events and bytes alike.
    fw::Window* wnd = m_pWnd;
    if (wnd == nullptr)
        return;
    const auto lParam = static_cast<fw::LParam>(port);
    // Capturing by reference, and passing the caller's buffer, works only because this call
    // returns after the lambda has finished.
    fw::RunOnUiThread([&] {
        for (const EventMessage& event : kEventMessages) {
            if (events & event.bit)
                wnd->WindowProc(event.message, 0, lParam);
        }
        // Bytes follow the events and keep their order of arrival; a count of 0 sends none.
        for (std::size_t i = 0; i < count; ++i)
            wnd->WindowProc(WM_PORT_RXCHAR, bytes[i], lParam);
    });
}

void WindowPortOwner::PortError(unsigned port, const char* operation,
                                const serial::DeviceError& error) {
    fw::MessageBox(nullptr, serial::PortErrorText(operation, error, port), "Application Error",
                   fw::kMbIconStop);
}

void WindowPortOwner::AwaitMonitorEnd(const std::function<bool()>& monitorEnded) {
    // On any other thread this returns at once, without waiting for the monitor.
    if (fw::IsUiThread())
        fw::ServiceUntil(monitorEnded);
}

void WindowPortOwner::MonitorEnded() {
    // Without the wake, a user-interface thread idle in ServiceUntil might not notice that its
    // condition has become true.
    fw::WakeUiThread();
}
