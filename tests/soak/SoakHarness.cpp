// korvex_soak_harness: the program as korvex runs it (the same application start, the real
// main dialog, run modally) under a small script, for the soak tests that need a process of
// its own. Once the window is up it presses "Connect"; after --close-after MS it closes the
// window the way the window manager's close button does. Message boxes are printed instead of
// shown, so that nothing waits for an operator.
//
// Standard output, one line each: "box: <text>" per message box, "connected: 0|1" after the
// press, "closing" right before the close.
#include <QAbstractButton>
#include <QTimer>
#include <QWidget>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/AppResources.h"
#include "framework/Application.h"
#include "framework/MessageBox.h"
#include "protocol/ReplyActions.h"
#include "ui/ControlIds.h"
#include "ui/KORVEXDlg.h"

namespace {

void PrintLine(const std::string& line) {
    std::string escaped;
    for (const char ch : line)
        escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    std::printf("%s\n", escaped.c_str());
    std::fflush(stdout);
}

class CSoakHarnessApp : public fw::Application {
public:
    explicit CSoakHarnessApp(int closeAfterMs) : m_nCloseAfterMs(closeAfterMs) {}

    bool InitInstance() override {
        RegisterKorvexResources();
        fw::SetMessageBoxHook([](const fw::MessageBoxRequest& request) {
            PrintLine("box: " + request.text);
            return fw::kIdOk;
        });
        CKorvexDlg dlg;
        m_pMainWnd = &dlg;
        // Both run inside the modal loop, once the window is shown.
        QTimer::singleShot(0, [&dlg] {
            if (auto* connect = qobject_cast<QAbstractButton*>(dlg.Control(idc::kConnect)))
                connect->click();
            PrintLine("connected: " + std::to_string(g_bConnected));
        });
        QTimer::singleShot(m_nCloseAfterMs, [&dlg] {
            PrintLine("closing");
            dlg.Widget()->close();
        });
        dlg.DoModal();
        m_pMainWnd = nullptr;
        return false;
    }

private:
    int m_nCloseAfterMs;
};

}  // namespace

int main(int argc, char** argv) {
    int closeAfterMs = 500;
    if (argc == 3 && std::string_view(argv[1]) == "--close-after") {
        const std::string_view text(argv[2]);
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), closeAfterMs);
        if (error != std::errc() || end != text.data() + text.size() || closeAfterMs < 0) {
            std::fprintf(stderr, "korvex_soak_harness: --close-after needs milliseconds\n");
            return 2;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: korvex_soak_harness [--close-after MS]\n");
        return 2;
    }
    CSoakHarnessApp app(closeAfterMs);
    return app.Run(1, argv);
}
