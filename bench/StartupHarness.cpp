// korvex-bench-startup: what the program's main() runs, up to the main window's first paint.
#include "app/AppResources.h"
#include "bench/FirstShow.h"
#include "framework/Application.h"
#include "ui/KORVEXDlg.h"

namespace {

// The program's application object, with the probe that ends the run.
class StartupApp : public fw::Application {
public:
    bool InitInstance() override {
        RegisterKorvexResources();
        bench::FirstShowProbe probe;
        CKorvexDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();
        m_pMainWnd = nullptr;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    StartupApp app;
    return app.Run(argc, argv);
}
