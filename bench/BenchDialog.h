// The real main dialog in a benchmark child: shown offscreen, its received characters counted,
// and a wait that runs the event loop, as the modal dialog does, until a condition holds.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/MessageBox.h"
#include "ui/KORVEXDlg.h"

namespace bench {

// What the program's main() sets up.
class QtSession {
public:
    QtSession(int& argc, char** argv);

private:
    std::unique_ptr<QApplication> m_app;
};

class BenchDlg : public CKorvexDlg {
public:
    // Creates and shows the dialog.
    BenchDlg();
    ~BenchDlg() override;

    fw::LResult WindowProc(fw::Message message, fw::WParam wParam, fw::LParam lParam) override;

    // Runs the event loop until done(), looked at after each received character, holds; false
    // after the time-out.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Runs the event loop for a while.
    void RunFor(std::chrono::milliseconds duration);

    // A user's click on a button, through the widget.
    void Click(int id);
    // Connects to COM1, which names the device at path; Fail()s when it cannot.
    void Connect(const std::string& path);
    void Disconnect();
    const std::string& Status() const { return m_strStatus; }

    std::uint64_t received = 0;

private:
    // Nobody is there to close a message box, and any box means the run went wrong: it is
    // recorded, ends the wait, and fails the run.
    void FailOnMessageBox() const;

    QEventLoop m_loop;
    fw::MessageBoxHook m_previousHook;
    std::string m_strBox;
    QTimer m_watchdog;
    const std::function<bool()>* m_pDone = nullptr;
};

}  // namespace bench
