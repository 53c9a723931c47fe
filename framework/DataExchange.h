// The two-way exchange between controls and the dialog's members. One binding table, run in
// order; save copies controls into members, load copies members into controls. A control that
// the dialog has not built yet is passed by (Dialog::Exchanges).
#pragma once

#include <string>

namespace fw {

class Dialog;
class ControlHandle;

struct DataExchange {
    Dialog& dialog;
    bool save;  // true: controls into members
};

// Attaches a control object to its control; done once, by the first exchange.
void ExchangeControl(DataExchange& dx, int id, ControlHandle& control);
// Check state 0, 1 or 2. Load clamps a member outside 0..2 to 0 (unchecked).
void ExchangeCheck(DataExchange& dx, int id, int& value);
// Static text. Load leaves a control that already shows the text untouched (no flicker).
void ExchangeText(DataExchange& dx, int id, std::string& value);
// Combo text. Save: what the combo shows. Load: selects the first item, from the top, that
// begins with the text, ignoring case; with no such item the text goes into the edit field.
void ExchangeComboText(DataExchange& dx, int id, std::string& value);

}  // namespace fw
