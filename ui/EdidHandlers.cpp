#include "edid/PortEdidConfig.h"
#include "protocol/EdidCommands.h"
#include "protocol/ReplyActions.h"
#include "ui/ControlIds.h"
#include "ui/KORVEXDlg.h"

void CKorvexDlg::QueryPortEdid() {
    const CommandFrame<10> command = QueryEdidCommand(g_nCurPort);
    if (g_bConnected == 1)
        m_SerialPort.SendText(command.c_str());
    ShowStatus("Load current port EDID config...");
    UpdateData(false);
}

void CKorvexDlg::ApplyPortEdid() {
    // The page's handlers store every change into the record when it is made, so the record,
    // not the controls, is what goes out.
    const CommandFrame<68> command = ApplyEdidCommand(g_PortCfg[g_nCurPort], g_nCurPort);
    if (g_bConnected == 1)
        m_SerialPort.SendText(command.c_str());
    EnableControl(idc::kApply, false);
    BeginWait();
    UpdateData(false);
}
