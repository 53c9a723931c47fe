// Dialog templates 102 (the main window) and 100 (the About box) as data.
// The tables live in static storage; the returned references stay valid for the whole run.
#pragma once

#include <cstddef>

#include "framework/DialogTemplate.h"

// Template 102, the main window: 184 controls, both pages laid over the same area.
const fw::DialogTemplate& MainDialogTemplate();

// Template 100, the About box.
const fw::DialogTemplate& AboutDialogTemplate();
// Its row that shows the program's and Qt's versions, filled in when the box opens.
inline constexpr std::size_t kAboutVersionRow = 2;
