// The program's resources: the application icon (128) and the About menu text (101).
#pragma once

#include <QIcon>

// Draws the application icon: a 4 x 4 crossbar, inputs on the left, outputs on the right.
QIcon DrawApplicationIcon();

// Registers the icon and the strings with the framework; before any dialog is built.
void RegisterKorvexResources();
