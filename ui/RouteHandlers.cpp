/*
 * Turns route buttons into commands for the switch and asks it for all routes. A click updates
 * g_nRoute and the label, sends the command, then locks the button and starts the wait that
 * EndWait in StatusTimer.cpp closes. Text goes out only while g_bConnected is 1.
 */
#include "protocol/CommandFrame.h"
#include "protocol/ReplyActions.h"
#include "ui/ControlIds.h"
#include "ui/KORVEXDlg.h"

void CKorvexDlg::SendRoute(int output, int input) {
    const CommandFrame<10> command = RouteCommand(output, input);
    if (g_bConnected == 1)
        m_SerialPort.SendText(command.c_str());
    // Passing false copies the bound fields to the controls, so an edit not yet saved with
    // UpdateData(true) is overwritten here.
    UpdateData(false);
}

void CKorvexDlg::SelectInput(int output, int input) {
    // Stored before sending, so the label shows the route asked for, not one the switch has
    // confirmed. The output is used as an index unchecked and must be in range.
    g_nRoute[output] = input;
    UpdateRouteLabel(output);
    SendRoute(output, g_nRoute[output]);
}

// Needs consecutive button ids, four per output. Counted from 1197, the first route button in the
// template, button 1203 has offset 6: output 6 / 4 = 1 and input 6 % 4 = 2, both from zero.
void CKorvexDlg::OnRouteButton(int nID) {
    const int offset = nID - idc::kRouteButtonFirst;
    SelectInput(offset / 4, offset % 4);
    EnableControl(nID, false);
    BeginWait();
}

void CKorvexDlg::QueryAllRoutes() {
    const CommandFrame<8> command = QueryAllRoutesCommand();
    if (g_bConnected == 1)
        m_SerialPort.SendText(command.c_str());
    // Stands until the switch's report of all routes replaces it.
    ShowStatus("Get All Ports Fail!");
    UpdateData(false);
}
