/*
 * Opens and closes the dialog's serial port from one button and keeps g_bConnected, the button
 * text, the status and the port list in step with it. OnConnect toggles the link and then reads
 * the flag to see which way it went.
 */
#include "framework/MessageBox.h"
#include "protocol/ReplyActions.h"
#include "serial/PortNames.h"
#include "serial/SerialPort.h"
#include "ui/ControlIds.h"
#include "ui/KORVEXDlg.h"

namespace {

// Every connect: 115200 baud, no parity, 8 data bits, 1 stop bit.
constexpr unsigned kBaudRate = 115200;
constexpr char kParity = 'N';
constexpr unsigned kDataBits = 8;
constexpr unsigned kStopBits = 1;
constexpr unsigned kSendBufferSize = 512;

}  // namespace

void CKorvexDlg::ShowPortDevices() {
    const std::vector<std::string> devices =
        serial::DescribePorts(static_cast<unsigned>(m_cbComPort.GetCount()));
    for (std::size_t i = 0; i < devices.size(); ++i)
        m_cbComPort.SetItemToolTip(static_cast<int>(i), devices[i]);
}

void CKorvexDlg::OnConnect() {
    ToggleConnection();
    // The flag is 1 only if the toggle has just opened the port; after a disconnect or a failed
    // open no query is sent.
    if (g_bConnected == 1)
        QueryAllRoutes();
}

void CKorvexDlg::ToggleConnection() {
    // List positions count from 0 and port numbers from 1, so the first entry is port 1.
    const unsigned portnr = static_cast<unsigned>(m_cbComPort.GetCurSel() + 1);
    if (g_bConnected == 0) {
        if (m_SerialPort.InitialisePort(this, portnr, kBaudRate, kParity, kDataBits, kStopBits,
                                        EV_RXCHAR | EV_CTS, kSendBufferSize)) {
            m_SerialPort.StartMonitor();
            // Set only after the open succeeded, so a failed open leaves the list enabled for
            // another choice.
            g_bConnected = 1;
            m_btnConnect.SetWindowText("Disconnect!");
            ShowStatus("Uart Connect!");
            m_cbComPort.EnableWindow(false);
        } else {
            fw::MessageBox(this, "Cannot open serial port", nullptr, fw::kMbOk);
        }
        return;
    }
    g_bConnected = 0;
    m_btnConnect.SetWindowText("Connect");
    ShowStatus("Uart Disconnect!");
    m_SerialPort.SignalStop();
    m_SerialPort.ClosePort();
    m_cbComPort.EnableWindow(true);
    ShowPortDevices();  // adapters may have come or gone while connected
}
