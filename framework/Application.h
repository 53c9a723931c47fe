// The application object: one per process; sets up Qt and runs InitInstance.
#pragma once

namespace fw {

class Window;

class Application {
public:
    Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    virtual ~Application();

    // Runs the program: creates the Qt application, then InitInstance. Returns the exit code.
    int Run(int argc, char** argv);
    virtual bool InitInstance() = 0;

    Window* m_pMainWnd = nullptr;
};

Application* GetApp();

// Qt set-up shared by the program and the widget tests: font substitutions, UI thread.
void InitialiseToolkit();

}  // namespace fw
