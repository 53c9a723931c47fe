// Control objects: handles that give a dialog's code typed access to one of its controls.
#pragma once

#include <string>

namespace fw {

class Dialog;
class Font;

class ControlHandle {
public:
    void Attach(Dialog& dialog, int id);
    bool IsAttached() const { return m_pDialog != nullptr; }
    int Id() const { return m_nId; }

    void EnableWindow(bool enable);
    bool IsWindowEnabled() const;
    void ShowWindow(bool show);
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    void SetFont(const Font& font);

protected:
    Dialog* m_pDialog = nullptr;
    int m_nId = 0;
};

class Button : public ControlHandle {};

class ComboBox : public ControlHandle {
public:
    int AddString(const std::string& text);  // returns the new item's index
    int SetCurSel(int index);                // -1 clears the selection; returns -1 if none
    int GetCurSel() const;                   // -1 when nothing is selected
    int GetCount() const;
    std::string GetLBText(int index) const;
    void SetItemToolTip(int index, const std::string& text);
};

class TabCtrl : public ControlHandle {
public:
    int InsertItem(int index, const std::string& text);
    int SetCurSel(int index);  // returns the previous selection
    int GetCurSel() const;
    // Resizes the control to a size in pixels, keeping its position and its place in the
    // z-order.
    void ResizePixels(int width, int height);
};

}  // namespace fw
