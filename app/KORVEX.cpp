#include "app/KORVEX.h"

#include "app/AppResources.h"
#include "ui/KORVEXDlg.h"

CKorvexApp theApp;

bool CKorvexApp::InitInstance() {
    RegisterKorvexResources();
    CKorvexDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    // The program ends when the dialog closes: no message loop of the application's own.
    return false;
}
