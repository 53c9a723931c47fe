/*
 * Runs the real main dialog with no user present. A QtSession has to exist before a BenchDlg, as
 * it makes the QApplication and registers the resources. Waits run a local event loop that a
 * received character meeting the condition, a message box or the watchdog timer can end.
 */
#include "bench/BenchDialog.h"

#include <QAbstractButton>
#include <cstdio>
#include <cstdlib>

#include "app/AppResources.h"
#include "bench/Support.h"
#include "framework/Application.h"
#include "ui/ControlIds.h"

namespace bench {

QtSession::QtSession(int& argc, char** argv) {
    // Must precede the QApplication, which reads the variable when constructed; a platform already
    // chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    m_app = std::make_unique<QApplication>(argc, argv);
    fw::InitialiseToolkit();
    RegisterKorvexResources();
    // A box shown for real would wait for a click that never comes. A dialog's own hook
    // replaces this one while it lives; after it, a box is only told.
    fw::SetMessageBoxHook([](const fw::MessageBoxRequest& request) {
        std::fprintf(stderr, "korvex-bench: message box: %s\n", request.text.c_str());
        return fw::kIdOk;
    });
}

BenchDlg::BenchDlg() {
    // Set before Create(), so a box raised while the dialog is being built is recorded too.
    m_previousHook = fw::SetMessageBoxHook([this](const fw::MessageBoxRequest& request) {
        if (m_strBox.empty())
            m_strBox = request.text;
        m_loop.quit();
        return fw::kIdOk;
    });
    if (!Create())
        Fail("the main dialog could not be created");
    Widget()->show();
    m_watchdog.setSingleShot(true);
    QObject::connect(&m_watchdog, &QTimer::timeout, &m_loop, &QEventLoop::quit);
}

BenchDlg::~BenchDlg() {
    // The hook captures this object, so it must not outlive it.
    fw::SetMessageBoxHook(m_previousHook);
}

void BenchDlg::FailOnMessageBox() const {
    if (!m_strBox.empty())
        Fail("message box: " + m_strBox);
}

fw::LResult BenchDlg::WindowProc(fw::Message message, fw::WParam wParam, fw::LParam lParam) {
    // The dialog handles the character first, so that the condition below sees the state it leads
    // to.
    const fw::LResult result = CKorvexDlg::WindowProc(message, wParam, lParam);
    if (message == WM_PORT_RXCHAR) {
        ++received;
        if (m_pDone != nullptr && (*m_pDone)())
            m_loop.quit();
    }
    return result;
}

bool BenchDlg::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // If the condition already holds, no further character may come to end the loop before the
    // time-out.
    if (done())
        return true;
    m_pDone = &done;
    m_watchdog.start(timeout);
    m_loop.exec();
    m_watchdog.stop();
    m_pDone = nullptr;
    FailOnMessageBox();
    // Asked again because the watchdog ends the loop in the same way as success does.
    return done();
}

void BenchDlg::RunFor(std::chrono::milliseconds duration) {
    m_watchdog.start(duration);
    m_loop.exec();
    FailOnMessageBox();
}

void BenchDlg::Click(int id) {
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    if (button == nullptr)
        Fail("no button " + std::to_string(id));
    button->click();
    FailOnMessageBox();
}

void BenchDlg::Connect(const std::string& path) {
    setenv("KORVEX_COM1", path.c_str(), 1);
    Click(idc::kConnect);
    // The caption tells the outcome; Disconnect() clicks this same button.
    if (m_btnConnect.GetWindowText() != "Disconnect!")
        Fail("cannot connect to " + path);
}

void BenchDlg::Disconnect() {
    Click(idc::kConnect);
}

}  // namespace bench
