// The Qt widgets that stand for a template's controls, one per row, as the dialog creates them.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QTabWidget>

#include "framework/DialogTemplate.h"

class QWidget;

namespace fw {

// A combo box whose dropped-down list can be given an exact height; otherwise the list shows
// as many whole items as fit into the template's height.
class ComboBoxWidget : public QComboBox {
public:
    explicit ComboBoxWidget(QWidget* parent) : QComboBox(parent) {}

    void SetExactListHeight(int pixels) { m_nListHeight = pixels; }
    void showPopup() override;

private:
    int m_nListHeight = 0;  // 0: whole items
};

// A radio button whose arrow keys work as in the platform's dialogs: Right and Down go to the
// next button of its group, Left and Up to the previous one, in the template's order, wrapping
// around and passing over hidden and disabled buttons; the button reached is checked as by a
// click.
class RadioButtonWidget : public QRadioButton {
public:
    RadioButtonWidget(const QString& text, QWidget* parent) : QRadioButton(text, parent) {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A tab control and a group box that paint their frames in bands of rows. Qt's raster engine
// hands a blend of 96 rows or more at once to threads of its global pool and waits for them:
// for the translucent one-pixel edges of these frames (the tab frame runs down the whole
// window), starting and waking those threads costs far more than the blend itself, and the
// window's first paint started eight. In bands, every blend stays on this thread; the pixels
// are the same.
class TabWidget : public QTabWidget {
public:
    explicit TabWidget(QWidget* parent) : QTabWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

class GroupBoxWidget : public QGroupBox {
public:
    GroupBoxWidget(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Creates the widget of one row as a child of the dialog, with the row's text and styles and
// its focus policy (the dialog picks its default button). Returns the control's own widget; a check
// box sits in a holder widget of its own, so that the widget to place and to show is its parent.
QWidget* CreateControl(const ControlSpec& row, QWidget* dialog);

}  // namespace fw
