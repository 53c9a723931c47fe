// The Qt widgets that stand for a template's controls, one per row, as the dialog creates them.
#pragma once

#include "framework/DialogTemplate.h"

class QWidget;

namespace fw {

// Creates the widget of one row as a child of the dialog, with the row's text and styles and
// its focus policy.
QWidget* CreateControl(const ControlSpec& row, QWidget* dialog);

}  // namespace fw
