/*
 * Moves values between a dialog's controls and the variables bound to them: into the variable when
 * dx.save is true, into the control otherwise. Where the dialog's Exchanges denies an id, both
 * sides stay as they are. ExchangeControl ignores the direction and binds a handle only if it is
 * not yet attached.
 */
#include "framework/DataExchange.h"

#include <QComboBox>
#include <QString>

#include "framework/Controls.h"
#include "framework/Dialog.h"

namespace fw {

void ExchangeControl(DataExchange& dx, int id, ControlHandle& control) {
    if (!control.IsAttached())
        control.Attach(dx.dialog, id);
}

void ExchangeCheck(DataExchange& dx, int id, int& value) {
    if (!dx.dialog.Exchanges(id))
        return;
    if (dx.save) {
        value = dx.dialog.CheckState(id);
        return;
    }
    // The variable itself is corrected too: a 5 becomes 0 there as well as in the control.
    if (value < 0 || value > 2)
        value = 0;
    dx.dialog.SetCheckState(id, value);
}

void ExchangeText(DataExchange& dx, int id, std::string& value) {
    if (!dx.dialog.Exchanges(id))
        return;
    if (dx.save)
        value = dx.dialog.ControlText(id);
    else if (dx.dialog.ControlText(id) != value)
        dx.dialog.SetControlText(id, value);
}

void ExchangeComboText(DataExchange& dx, int id, std::string& value) {
    if (!dx.dialog.Exchanges(id))
        return;
    auto* combo = qobject_cast<QComboBox*>(dx.dialog.Control(id));
    if (combo == nullptr)
        return;
    if (dx.save) {
        value = combo->currentText().toStdString();
        return;
    }
    const QString prefix = QString::fromStdString(value);
    // The first item that begins with the value wins, whatever its case: "off" selects "Office" if
    // that stands before "Off". Without a match, an editable combo shows the value as typed text.
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).startsWith(prefix, Qt::CaseInsensitive)) {
            combo->setCurrentIndex(i);
            return;
        }
    }
    combo->setCurrentIndex(-1);
    if (combo->isEditable())
        combo->setEditText(prefix);
}

}  // namespace fw
