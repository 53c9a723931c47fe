/*
 * Keeps the pointer to the one application object and starts the program. The constructor
 * publishes the object through GetApp, which gives null before and after its life. Run creates
 * QApplication before the toolkit set-up and InitInstance, and returns 0 once InitInstance is
 * back, whatever that returned.
 */
#include "framework/Application.h"

#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include "framework/Font.h"
#include "framework/MessageBox.h"
#include "framework/UiThread.h"

namespace fw {
namespace {

Application* g_pApp = nullptr;

bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // A platform named here counts as a display, since some, such as "offscreen", need no display
    // server.
    if (platform != nullptr && *platform != '\0')
        return true;
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

}  // namespace

Application::Application() {
    g_pApp = this;
}

Application::~Application() {
    if (g_pApp == this)
        g_pApp = nullptr;
}

Application* GetApp() {
    return g_pApp;
}

void InitialiseToolkit() {
    AttachUiThread();
    InstallFontSubstitutions();
}

int Application::Run(int argc, char** argv) {
    const std::string program =
        QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName().toStdString();
    // Must come before QApplication, whose constructor aborts the process when it can reach no
    // display.
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "%s: no display (DISPLAY is not set); run it in a desktop session, or "
                     "headless with: xvfb-run %s\n",
                     program.c_str(), argv[0]);
        return 1;
    }
    QApplication application(argc, argv);
    SetApplicationTitle(program);
    InitialiseToolkit();
    InitInstance();
    return 0;
}

}  // namespace fw
