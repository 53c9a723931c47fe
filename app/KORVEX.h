// The application object.
#pragma once

#include "framework/Application.h"

class CKorvexApp : public fw::Application {
public:
    bool InitInstance() override;
};

// A global, so it is constructed before main() calls Run() on it.
extern CKorvexApp theApp;
