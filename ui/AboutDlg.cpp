#include "ui/AboutDlg.h"

#include <QtGlobal>
#include <string>

#include "ui/Templates.h"

CAboutDlg::CAboutDlg() : fw::Dialog(AboutDialogTemplate()) {}

bool CAboutDlg::OnInitDialog() {
    fw::Dialog::OnInitDialog();
    // The Qt that runs, not the one built against: that is what a bug report needs.
    SetControlTextAt(kAboutVersionRow,
                     std::string("Version ") + KORVEX_VERSION + ", Qt " + qVersion());
    return true;
}
