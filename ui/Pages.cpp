/*
 * Switches between the two pages by showing or hiding every control in each page's id set. Opening
 * "Advance" while connected also queries the current input's EDID.
 */
#include "protocol/ReplyActions.h"
#include "ui/ControlSets.h"
#include "ui/KORVEXDlg.h"

void CKorvexDlg::ShowGeneralPage(bool bShow) {
    for (int id : kGeneralPageShowOrder)
        ShowControl(id, bShow);
}

void CKorvexDlg::ShowAdvancePage(bool bShow) {
    for (int id : kAdvancePageIds)
        ShowControl(id, bShow);
}

void CKorvexDlg::OnSelchangeTab() {
    switch (m_tabPages.GetCurSel()) {
        case 0:
            ShowGeneralPage(true);
            ShowAdvancePage(false);
            break;
        case 1:
            ShowGeneralPage(false);
            ShowAdvancePage(true);
            // The page shows the record in memory until the switch's reply refreshes it.
            if (g_bConnected == 1)
                QueryPortEdid();
            break;
        // Any other index, such as no selection, leaves both pages as they are.
        default:
            break;
    }
}
