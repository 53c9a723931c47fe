#include <cstdint>
#include <cstdio>

#include "framework/MessageBox.h"
#include "protocol/ReplyActions.h"
#include "serial/LineSettings.h"
#include "serial/PortNames.h"
#include "serial/SerialPort.h"
#include "ui/ControlIds.h"
#include "ui/KORVEXDlg.h"

namespace {

// The port's send buffer, which holds the commands not yet written: every command of the window
// is far shorter.
constexpr unsigned kSendBufferSize = 512;

// EV_CTS besides the bytes: each read is then announced by a WM_PORT_CTS, which the window
// leaves unhandled.
constexpr std::uint32_t kLinkEvents = EV_RXCHAR | EV_CTS;

}  // namespace

void CKorvexDlg::ShowPortDevices() {
    const std::vector<std::string> devices =
        serial::DescribePorts(static_cast<unsigned>(m_cbComPort.GetCount()));
    for (std::size_t i = 0; i < devices.size(); ++i)
        m_cbComPort.SetItemToolTip(static_cast<int>(i), devices[i]);
}

void CKorvexDlg::OnConnect() {
    ToggleConnection();
    if (g_bConnected == 1)
        QueryAllRoutes();
}

void CKorvexDlg::ToggleConnection() {
    const unsigned portnr = static_cast<unsigned>(m_cbComPort.GetCurSel() + 1);
    if (g_bConnected == 0) {
        const serial::OpenResult opened =
            m_SerialPort.InitialisePort(&m_PortOwner, portnr, serial::kSwitchLine.baud,
                                        serial::kSwitchLine.parity, serial::kSwitchLine.dataBits,
                                        serial::kSwitchLine.stopBits, kLinkEvents, kSendBufferSize);
        if (!opened)
            std::fprintf(stderr, "korvex: cannot open %s\n", opened.Reason().c_str());
        // An open port that nothing watches would take commands and never answer.
        const bool monitored = opened && m_SerialPort.StartMonitor();
        if (opened && !monitored) {
            std::fprintf(stderr, "korvex: cannot watch %s: no thread could be started\n",
                         opened.device.c_str());
            m_SerialPort.ClosePort();
        }
        if (monitored) {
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
