/*
 * Shows status text and runs the wait for a reply. BeginWait starts the timer, and EndWait stops
 * it and unlocks the controls; if the timer fires first, WindowProc calls EndWait itself and
 * reports the timeout.
 */
#include "ui/ControlIds.h"
#include "ui/KORVEXDlg.h"

void CKorvexDlg::ShowStatus(const char* text) {
    // The save first keeps whatever the operator changed in any bound control.
    UpdateData(true);
    // Assigned between the two calls: set any earlier, the new text would be replaced by the old
    // one that the save reads back from the control.
    m_strStatus = text;
    UpdateData(false);
}

void CKorvexDlg::BeginWait() {
    SetTimer(kReplyTimerId, kReplyTimeoutMs);
    ShowStatus("Waiting...");
}

void CKorvexDlg::EndWait() {
    auto enableIfDisabled = [this](int id) {
        if (!IsControlEnabled(id))
            EnableControl(id, true);
    };
    enableIfDisabled(idc::kApply);
    // The pressed button is not remembered, so the whole range is checked and whatever is disabled
    // comes back on.
    for (int id = idc::kRouteButtonFirst; id <= idc::kRouteButtonLast; ++id)
        enableIfDisabled(id);
    KillTimer(kReplyTimerId);
}

fw::LResult CKorvexDlg::WindowProc(fw::Message message, fw::WParam wParam, fw::LParam lParam) {
    if (message == fw::kMsgTimer && wParam == kReplyTimerId) {
        // Ends the wait first, so the timer is stopped and the failure is reported once per wait.
        // The message still goes on to the base class.
        EndWait();
        ShowStatus("Set Fail! Waiting time out!");
    }
    return fw::Dialog::WindowProc(message, wParam, lParam);
}
