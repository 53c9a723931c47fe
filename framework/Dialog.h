// A dialog built from a template: its controls by id, the data exchange, the message procedure
// with its timers, its own system menu, and the modal run.
#pragma once

#include <QIcon>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "framework/DataExchange.h"
#include "framework/DialogTemplate.h"
#include "framework/Window.h"

class QWidget;
class QTimer;

namespace fw {

class Font;
class Menu;
class DialogWidget;

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

class Dialog : public Window {
public:
    explicit Dialog(const DialogTemplate& dialogTemplate, Window* pParent = nullptr);
    ~Dialog() override;

    // Creates the window, runs OnInitDialog, shows it and runs it modally until EndDialog.
    int DoModal();
    // Creates the window and its controls and runs OnInitDialog, without showing it or running
    // a loop (tests, and DoModal itself).
    bool Create();
    // Before Create: the controls with these ids are built when code first asks for one of
    // them, not with the window, and stay hidden until shown; OnLaterControlsBuilt runs then.
    // The template's default push button is built with the window, as the window's look
    // depends on it.
    void BuildLater(std::span<const int> ids);
    // Whether the data exchange reaches a control: not while it is left for later and not built
    // (it holds what its member holds), and, while the controls built later are loaded from
    // their members, only if it is one of them.
    bool Exchanges(int id) const;
    void EndDialog(int result);
    bool IsCreated() const { return m_pWidget != nullptr; }
    QWidget* Widget() const override;

    virtual bool OnInitDialog();
    virtual void DoDataExchange(DataExchange& dx);
    bool UpdateData(bool save);

    LResult WindowProc(Message message, WParam wParam, LParam lParam) override;
    LResult DefWindowProc(Message message, WParam wParam, LParam lParam) override;

    // Controls by id.
    QWidget* Control(int id) const;
    // Controls by their row in the template, counted from 0; rows without an id included.
    QWidget* ControlAt(std::size_t row) const;
    void ShowControl(int id, bool show);
    bool IsControlVisible(int id) const;  // shown flag, independent of the page's own visibility
    void EnableControl(int id, bool enable);
    bool IsControlEnabled(int id) const;
    void SetControlText(int id, const std::string& text);
    std::string ControlText(int id) const;
    void SetControlTextAt(std::size_t row, const std::string& text);
    int CheckState(int id) const;
    void SetCheckState(int id, int state);
    void CheckRadioButton(int firstId, int lastId, int checkId);
    void SetControlFont(int id, const Font& font);

    // Timers by id: SetTimer restarts a running timer.
    void SetTimer(unsigned id, int milliseconds);
    bool KillTimer(unsigned id);
    bool IsTimerActive(unsigned id) const;
    int TimerInterval(unsigned id) const;   // -1 when not running
    int TimerRemaining(unsigned id) const;  // ms until it fires; -1 when not running

    Menu* GetSystemMenu();
    void ShowSystemMenu(int x, int y);  // at a position in client coordinates

    void SetIcon(const QIcon& icon, bool big);
    bool IsIconic() const;
    Rect ClientRect() const;

    // Dialog units of the template's font, in pixels.
    int DluToPixelsX(int units) const;
    int DluToPixelsY(int units) const;

protected:
    // Looks the message up in the derived dialog's message map.
    virtual bool OnDispatch(Message message, WParam wParam, LParam lParam, LResult& result);
    // The controls left for later have just been built; the data exchange loads them from
    // their members next.
    virtual void OnLaterControlsBuilt();

private:
    friend class DialogWidget;
    friend class ControlHandle;

    // Builds the rows not left for later (all of them on a later call) and wires them in.
    void BuildControls();
    void BuildLaterControls();
    void PlaceControl(const ControlSpec& row, QWidget* widget) const;
    // Wires the rows built last (fresh) in with the rows built before them: keyboard order,
    // radio groups, labels, stacking, the default button.
    void WireControls(const std::vector<bool>& fresh);
    void GroupRadioButtons(const std::vector<bool>& fresh);
    // The widget that stands in the dialog for a control: the control itself, or the holder
    // that it sits in.
    QWidget* Placed(QWidget* control) const;
    void ConnectNotifications(int id, QWidget* widget);
    void Notify(int id, unsigned code);

    const DialogTemplate& m_template;
    Window* m_pParent;
    std::unique_ptr<DialogWidget> m_pWidget;
    std::map<int, QWidget*> m_controls;
    std::vector<QWidget*> m_rows;  // one per template row, in order; nullptr until built
    std::set<int> m_laterIds;      // what BuildLater named
    std::set<int> m_pendingIds;    // left for later, not built yet
    const std::set<int>* m_pLoadOnly = nullptr;  // the data exchange's controls, when not all
    std::map<unsigned, std::unique_ptr<QTimer>> m_timers;
    std::unique_ptr<Menu> m_pSystemMenu;
    int m_nBaseUnitX = 0;
    int m_nBaseUnitY = 0;
    bool m_bExchanging = false;
    int m_nResult = kIdCancel;
};

}  // namespace fw
