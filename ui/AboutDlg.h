// The About box, opened from the system menu.
#pragma once

#include "framework/Dialog.h"

class CAboutDlg : public fw::Dialog {
public:
    CAboutDlg();

    bool OnInitDialog() override;
};
