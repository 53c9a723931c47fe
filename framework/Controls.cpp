/*
 * Carries out calls on control handles by passing them to the dialog or straight to the Qt widget.
 * A handle holds just a dialog pointer and an id, and the widget is looked up anew on each call.
 * Without a dialog, or with a widget of another type, changes do nothing and queries give -1, 0,
 * false or an empty string. Attach therefore has to come before any call that should have an
 * effect.
 */
#include "framework/Controls.h"

#include <QComboBox>
#include <QTabWidget>
#include <QWidget>

#include "framework/ControlProperties.h"
#include "framework/Dialog.h"
#include "framework/Font.h"

namespace fw {
namespace {

QComboBox* ComboOf(Dialog* dialog, int id) {
    return dialog != nullptr ? qobject_cast<QComboBox*>(dialog->Control(id)) : nullptr;
}

QTabWidget* TabOf(Dialog* dialog, int id) {
    return dialog != nullptr ? qobject_cast<QTabWidget*>(dialog->Control(id)) : nullptr;
}

}  // namespace

// Keeps the dialog's address, not ownership: the dialog must outlive every later call through the
// handle.
void ControlHandle::Attach(Dialog& dialog, int id) {
    m_pDialog = &dialog;
    m_nId = id;
}

void ControlHandle::EnableWindow(bool enable) {
    if (m_pDialog != nullptr)
        m_pDialog->EnableControl(m_nId, enable);
}

bool ControlHandle::IsWindowEnabled() const {
    return m_pDialog != nullptr && m_pDialog->IsControlEnabled(m_nId);
}

void ControlHandle::ShowWindow(bool show) {
    if (m_pDialog != nullptr)
        m_pDialog->ShowControl(m_nId, show);
}

void ControlHandle::SetWindowText(const std::string& text) {
    if (m_pDialog != nullptr)
        m_pDialog->SetControlText(m_nId, text);
}

std::string ControlHandle::GetWindowText() const {
    return m_pDialog != nullptr ? m_pDialog->ControlText(m_nId) : std::string();
}

void ControlHandle::SetFont(const Font& font) {
    if (m_pDialog != nullptr)
        m_pDialog->SetControlFont(m_nId, font);
}

int ComboBox::AddString(const std::string& text) {
    QComboBox* combo = ComboOf(m_pDialog, m_nId);
    if (combo == nullptr)
        return -1;
    const QString item = QString::fromStdString(text);
    int index = combo->count();
    // Passing over equal texts puts a duplicate after the earlier one: adding "beta" to "alpha",
    // "Beta" gives index 2. The scan relies on the items being in order already, and an insertion
    // moves up the indexes of the items behind it.
    if (combo->property(kSortedProperty).toBool()) {
        index = 0;
        while (index < combo->count() &&
               QString::compare(combo->itemText(index), item, Qt::CaseInsensitive) <= 0)
            ++index;
    }
    // Inserting into an empty editable combo would select the item; the list starts unselected.
    const QSignalBlocker blocker(combo);
    // Both are read before the insertion, which can change them. With nothing selected, setting
    // the index back to -1 also empties the edit field, so the typed text is put back last. An
    // existing selection needs no such care: Qt keeps it on its item.
    const int current = combo->currentIndex();
    const QString editText = combo->currentText();
    combo->insertItem(index, item);
    if (current < 0) {
        combo->setCurrentIndex(-1);
        if (combo->isEditable())
            combo->setEditText(editText);
    }
    return index;
}

int ComboBox::SetCurSel(int index) {
    QComboBox* combo = ComboOf(m_pDialog, m_nId);
    if (combo == nullptr)
        return -1;
    // An index out of range clears the selection, whereas TabCtrl::SetCurSel leaves it as it was.
    // Signals are not blocked here as they are in AddString.
    if (index < 0 || index >= combo->count()) {
        combo->setCurrentIndex(-1);
        return -1;
    }
    combo->setCurrentIndex(index);
    return index;
}

int ComboBox::GetCurSel() const {
    const QComboBox* combo = ComboOf(m_pDialog, m_nId);
    return combo != nullptr ? combo->currentIndex() : -1;
}

int ComboBox::GetCount() const {
    const QComboBox* combo = ComboOf(m_pDialog, m_nId);
    return combo != nullptr ? combo->count() : 0;
}

std::string ComboBox::GetLBText(int index) const {
    const QComboBox* combo = ComboOf(m_pDialog, m_nId);
    return combo != nullptr ? combo->itemText(index).toStdString() : std::string();
}

void ComboBox::SetItemToolTip(int index, const std::string& text) {
    if (QComboBox* combo = ComboOf(m_pDialog, m_nId))
        combo->setItemData(index, QString::fromStdString(text), Qt::ToolTipRole);
}

int TabCtrl::InsertItem(int index, const std::string& text) {
    QTabWidget* tabs = TabOf(m_pDialog, m_nId);
    if (tabs == nullptr)
        return -1;
    // The pages are sets of the dialog's own controls; the tab control only draws the tabs
    // and the frame.
    tabs->setProperty(kProgrammaticProperty, true);
    // The first tab put into an empty control becomes current and emits a change signal during
    // this call, so the property has to be set around it. Qt appends the tab when the index is out
    // of range, so the returned index can differ from the one asked for.
    const int inserted = tabs->insertTab(index, new QWidget(tabs), QString::fromStdString(text));
    tabs->setProperty(kProgrammaticProperty, false);
    return inserted;
}

int TabCtrl::SetCurSel(int index) {
    QTabWidget* tabs = TabOf(m_pDialog, m_nId);
    if (tabs == nullptr || index < 0 || index >= tabs->count())
        return -1;
    // Read before the change: going from tab 0 to tab 2 returns 0. A result of -1 means that no
    // tab was current or that the call was refused.
    const int previous = tabs->currentIndex();
    tabs->setProperty(kProgrammaticProperty, true);
    tabs->setCurrentIndex(index);
    tabs->setProperty(kProgrammaticProperty, false);
    return previous;
}

int TabCtrl::GetCurSel() const {
    const QTabWidget* tabs = TabOf(m_pDialog, m_nId);
    return tabs != nullptr ? tabs->currentIndex() : -1;
}

void TabCtrl::ResizePixels(int width, int height) {
    if (QWidget* widget = m_pDialog != nullptr ? m_pDialog->Control(m_nId) : nullptr)
        widget->resize(width, height);
}

}  // namespace fw
