#include "framework/Dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <utility>

#include "framework/ControlProperties.h"
#include "framework/ControlWidgets.h"
#include "framework/DialogWidget.h"
#include "framework/Font.h"
#include "framework/Menu.h"
#include "framework/Resources.h"

namespace fw {
namespace {

QString Utf8(const char* text) {
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

void SetWidgetText(QWidget* widget, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(value);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(value);
    else if (auto* box = qobject_cast<QGroupBox*>(widget))
        box->setTitle(value);
    else if (auto* combo = qobject_cast<QComboBox*>(widget);
             combo != nullptr && combo->isEditable())
        combo->setEditText(value);
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(value);
}

}  // namespace

Dialog::Dialog(const DialogTemplate& dialogTemplate, Window* pParent)
    : m_template(dialogTemplate), m_pParent(pParent) {}

Dialog::~Dialog() = default;

QWidget* Dialog::Widget() const {
    return m_pWidget.get();
}

int Dialog::DoModal() {
    if (!IsCreated() && !Create())
        return -1;
    // exec() shows the window itself; a window already shown would not become modal.
    m_pWidget->exec();
    const int result = m_nResult;
    m_timers.clear();
    m_controls.clear();
    m_rows.clear();
    m_pendingIds.clear();
    m_pWidget.reset();
    return result;
}

bool Dialog::Create() {
    m_pWidget =
        std::make_unique<DialogWidget>(*this, m_pParent != nullptr ? m_pParent->Widget() : nullptr);
    const unsigned style = m_template.windowStyle;
    Qt::WindowFlags flags =
        (style & ws::kAppWindow) && m_pParent == nullptr ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (style & ws::kSysMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (style & ws::kMinimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    if (style & ws::kMaximizeBox)
        flags |= Qt::WindowMaximizeButtonHint;
    m_pWidget->setWindowFlags(flags);
    m_pWidget->setWindowTitle(Utf8(m_template.caption));
    m_pWidget->setSizeGripEnabled(false);

    QFont font(InstalledFamily(Utf8(m_template.fontFace)));
    font.setPointSize(m_template.fontPoints);
    m_pWidget->setFont(font);
    // Dialog units: a quarter of the average character width, an eighth of the font height.
    const BaseUnits units = TemplateBaseUnits(font);
    m_nBaseUnitX = units.x;
    m_nBaseUnitY = units.y;
    m_pWidget->resize(DluToPixelsX(m_template.cx), DluToPixelsY(m_template.cy));

    m_pendingIds = m_laterIds;
    BuildControls();
    m_pSystemMenu = std::make_unique<Menu>();
    if (OnInitDialog()) {
        for (std::size_t row = 0; row < m_rows.size(); ++row) {
            if ((m_template.controls[row].style & cs::kTabStop) && m_rows[row] != nullptr &&
                m_rows[row]->isEnabled()) {
                m_rows[row]->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    return true;
}

void Dialog::EndDialog(int result) {
    m_nResult = result;
    if (m_pWidget != nullptr)
        m_pWidget->done(result);
}

int Dialog::DluToPixelsX(int units) const {
    return (units * m_nBaseUnitX + 2) / 4;
}
int Dialog::DluToPixelsY(int units) const {
    return (units * m_nBaseUnitY + 4) / 8;
}

void Dialog::BuildLater(std::span<const int> ids) {
    m_laterIds = {ids.begin(), ids.end()};
    // The last default button of a template is the dialog's default, which decides how the
    // buttons shown are drawn: without it, Qt would make another button the default.
    for (auto it = m_template.controls.rbegin(); it != m_template.controls.rend(); ++it) {
        if (it->kind == ControlKind::PushButton && (it->style & cs::kDefault)) {
            m_laterIds.erase(it->id);
            break;
        }
    }
}

bool Dialog::Exchanges(int id) const {
    return m_pendingIds.count(id) == 0 && (m_pLoadOnly == nullptr || m_pLoadOnly->count(id) != 0);
}

void Dialog::OnLaterControlsBuilt() {}

void Dialog::BuildControls() {
    m_rows.resize(m_template.controls.size());
    std::vector<bool> fresh(m_rows.size());
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const ControlSpec& row = m_template.controls[i];
        if (m_rows[i] != nullptr || m_pendingIds.count(row.id) != 0)
            continue;
        QWidget* widget = CreateControl(row, m_pWidget.get());
        PlaceControl(row, widget);
        m_rows[i] = widget;
        fresh[i] = true;
    }
    WireControls(fresh);
}

void Dialog::BuildLaterControls() {
    if (m_pendingIds.empty() || m_pWidget == nullptr)
        return;
    const std::set<int> built = std::exchange(m_pendingIds, {});
    BuildControls();
    for (int id : built)
        if (QWidget* widget = Control(id))
            Placed(widget)->hide();
    OnLaterControlsBuilt();
    // The exchanges so far passed them by: they show what their members hold.
    m_pLoadOnly = &built;
    UpdateData(false);
    m_pLoadOnly = nullptr;
}

void Dialog::PlaceControl(const ControlSpec& row, QWidget* widget) const {
    QRect geometry(DluToPixelsX(row.x), DluToPixelsY(row.y), DluToPixelsX(row.cx),
                   DluToPixelsY(row.cy));
    if (auto* combo = dynamic_cast<ComboBoxWidget*>(widget)) {
        // The template gives the height with the list dropped down; the closed box is one
        // line high and the list takes the rest.
        const int boxHeight = std::min(combo->sizeHint().height(), geometry.height());
        const int listHeight = geometry.height() - boxHeight;
        if (row.style & cs::kNoIntegralHeight) {
            combo->SetExactListHeight(listHeight);
        } else {
            const int itemHeight = std::max(1, combo->fontMetrics().height() + 2);
            combo->setMaxVisibleItems(std::max(1, listHeight / itemHeight));
        }
        geometry.setHeight(boxHeight);
    }
    QWidget* placed = Placed(widget);
    placed->setGeometry(geometry);
    if (placed != widget)
        widget->setGeometry(0, 0, geometry.width(), geometry.height());
}

void Dialog::WireControls(const std::vector<bool>& fresh) {
    QWidget* previousFocusable = nullptr;
    const ControlSpec* firstTabStop = nullptr;
    const ControlSpec* labelRow = nullptr;  // the static row just before this one
    QLabel* label = nullptr;
    std::vector<QLabel*> mnemonicLabels;  // waiting for the next tab stop

    // Rows not built yet take no part; each pass runs over every row built so far, so that the
    // rows built later come out wired as if built with the others.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const ControlSpec& row = m_template.controls[i];
        QWidget* widget = m_rows[i];

        // The keyboard order is the template's order; Tab stops only where the focus policy
        // takes Tab.
        if (widget != nullptr && widget->focusPolicy() != Qt::NoFocus) {
            if (previousFocusable != nullptr)
                QWidget::setTabOrder(previousFocusable, widget);
            previousFocusable = widget;
        }

        // A label names the combo or edit box right after it (screen readers use it). A '&'
        // in a static's text marks a mnemonic, shown underlined ("&&" shows '&'), that moves
        // the focus to the control it names or else to the next tab stop; kNoPrefix shows
        // every '&' as it is.
        if (label != nullptr && widget != nullptr &&
            (row.kind == ControlKind::ComboBox || row.kind == ControlKind::Edit)) {
            if (labelRow->style & cs::kNoPrefix)
                widget->setAccessibleName(label->text());
            else
                label->setBuddy(widget);
        }
        if (row.style & cs::kTabStop) {
            if (firstTabStop == nullptr)
                firstTabStop = &row;
            // Labels waiting for a row not built yet wait for the pass that builds it.
            for (QLabel* waiting : mnemonicLabels)
                if (waiting->buddy() == nullptr && widget != nullptr)
                    waiting->setBuddy(widget);
            mnemonicLabels.clear();
        }
        label = row.kind == ControlKind::Static ? qobject_cast<QLabel*>(widget) : nullptr;
        labelRow = label != nullptr ? &row : nullptr;
        if (label != nullptr && !(row.style & cs::kNoPrefix) && label->text().contains(u'&'))
            mnemonicLabels.push_back(label);

        if (fresh[i] && row.id != kNoId) {
            widget->setObjectName(QStringLiteral("control%1").arg(row.id));
            m_controls[row.id] = widget;
            ConnectNotifications(row.id, widget);
        }
    }
    // Past the last tab stop the focus wraps around to the first.
    if (firstTabStop != nullptr) {
        QWidget* first =
            m_rows[static_cast<std::size_t>(firstTabStop - m_template.controls.data())];
        for (QLabel* waiting : mnemonicLabels)
            if (waiting->buddy() == nullptr && first != nullptr)
                waiting->setBuddy(first);
    }

    GroupRadioButtons(fresh);

    // The last default button of the template is the dialog's default (setting each default
    // in turn leaves the last one).
    for (std::size_t i = m_rows.size(); i-- > 0;) {
        const ControlSpec& row = m_template.controls[i];
        if (row.kind == ControlKind::PushButton && (row.style & cs::kDefault)) {
            if (fresh[i])
                static_cast<QPushButton*>(m_rows[i])->setDefault(true);
            break;
        }
    }

    // The template's order is the stacking order (rows built later are raised among the
    // others), except that frames are drawn under the controls and the tab control under
    // everything.
    for (QWidget* widget : m_rows)
        if (widget != nullptr)
            Placed(widget)->raise();
    for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it)
        if (qobject_cast<QGroupBox*>(*it) != nullptr)
            (*it)->lower();
    for (QWidget* widget : m_rows)
        if (qobject_cast<QTabWidget*>(widget) != nullptr)
            widget->lower();
}

void Dialog::GroupRadioButtons(const std::vector<bool>& fresh) {
    // A group runs from a row that starts one to the next; its radio buttons exclude one
    // another, and the arrow keys move among them in the template's order. Buttons built later
    // join the group of those built before them, in their rows' places.
    std::size_t first = 0;
    while (first < m_rows.size()) {
        std::size_t end = first + 1;
        while (end < m_rows.size() && !(m_template.controls[end].style & cs::kGroup))
            ++end;
        QButtonGroup* group = nullptr;
        bool grows = false;
        for (std::size_t i = first; i < end; ++i) {
            if (auto* radio = qobject_cast<QRadioButton*>(m_rows[i])) {
                if (!fresh[i] && group == nullptr)
                    group = radio->group();
                grows = grows || fresh[i];
            }
        }
        if (grows) {
            if (group == nullptr)
                group = new QButtonGroup(m_pWidget.get());
            for (std::size_t i = first; i < end; ++i) {
                if (auto* radio = qobject_cast<QRadioButton*>(m_rows[i])) {
                    group->removeButton(radio);
                    group->addButton(radio);
                }
            }
        }
        first = end;
    }
}

QWidget* Dialog::Placed(QWidget* control) const {
    QWidget* placed = control;
    while (placed->parentWidget() != nullptr && placed->parentWidget() != m_pWidget.get())
        placed = placed->parentWidget();
    return placed;
}

void Dialog::ConnectNotifications(int id, QWidget* widget) {
    // Only user actions notify: programmatic changes raise no notification.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        QObject::connect(button, &QAbstractButton::clicked, widget,
                         [this, id] { Notify(id, kBnClicked); });
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QObject::connect(combo, &QComboBox::activated, widget,
                         [this, id] { Notify(id, kCbnSelChange); });
    } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        QObject::connect(tabs, &QTabWidget::currentChanged, widget, [this, id, tabs] {
            if (!tabs->property(kProgrammaticProperty).toBool())
                Notify(id, kTcnSelChange);
        });
    }
}

void Dialog::Notify(int id, unsigned code) {
    if (m_bExchanging)
        return;
    if (code == kTcnSelChange)
        WindowProc(kMsgNotify, static_cast<WParam>(id), static_cast<LParam>(code));
    else
        WindowProc(kMsgCommand, MakeCommandWParam(id, code), 0);
}

bool Dialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void Dialog::DoDataExchange(DataExchange&) {}

bool Dialog::UpdateData(bool save) {
    m_bExchanging = true;
    DataExchange dx{*this, save};
    DoDataExchange(dx);
    m_bExchanging = false;
    return true;
}

LResult Dialog::WindowProc(Message message, WParam wParam, LParam lParam) {
    LResult result = 0;
    if (OnDispatch(message, wParam, lParam, result))
        return result;
    return DefWindowProc(message, wParam, lParam);
}

bool Dialog::OnDispatch(Message, WParam, LParam, LResult&) {
    return false;
}

LResult Dialog::DefWindowProc(Message message, WParam wParam, LParam) {
    if (message == kMsgCommand) {
        const int id = CommandId(wParam);
        if (id == kIdOk || id == kIdCancel)
            EndDialog(id);
    } else if (message == kMsgSysCommand && m_pWidget != nullptr) {
        switch (static_cast<unsigned>(wParam) & 0xFFF0u) {
            case kScClose:
                EndDialog(kIdCancel);
                break;
            case kScMinimize:
                m_pWidget->showMinimized();
                break;
            case kScMaximize:
                m_pWidget->showMaximized();
                break;
            case kScRestore:
                m_pWidget->showNormal();
                break;
            default:
                break;
        }
    }
    return 0;
}

QWidget* Dialog::Control(int id) const {
    // The first use of a control left for later builds it: to its callers it was always there.
    if (m_pendingIds.count(id) != 0)
        const_cast<Dialog*>(this)->BuildLaterControls();
    const auto it = m_controls.find(id);
    return it != m_controls.end() ? it->second : nullptr;
}

QWidget* Dialog::ControlAt(std::size_t row) const {
    if (row < m_rows.size() && m_rows[row] == nullptr)
        const_cast<Dialog*>(this)->BuildLaterControls();
    return row < m_rows.size() ? m_rows[row] : nullptr;
}

void Dialog::ShowControl(int id, bool show) {
    // A control not built yet is hidden already.
    if (!show && m_pendingIds.count(id) != 0)
        return;
    if (QWidget* widget = Control(id))
        Placed(widget)->setVisible(show);
}

bool Dialog::IsControlVisible(int id) const {
    if (m_pendingIds.count(id) != 0)
        return false;
    QWidget* widget = Control(id);
    return widget != nullptr && !Placed(widget)->isHidden();
}

void Dialog::EnableControl(int id, bool enable) {
    if (QWidget* widget = Control(id))
        widget->setEnabled(enable);
}

bool Dialog::IsControlEnabled(int id) const {
    const QWidget* widget = Control(id);
    return widget != nullptr && widget->isEnabled();
}

void Dialog::SetControlText(int id, const std::string& text) {
    SetWidgetText(Control(id), text);
}

void Dialog::SetControlTextAt(std::size_t row, const std::string& text) {
    SetWidgetText(ControlAt(row), text);
}

std::string Dialog::ControlText(int id) const {
    const QWidget* widget = Control(id);
    QString value;
    if (auto* label = qobject_cast<const QLabel*>(widget))
        value = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        value = button->text();
    else if (auto* box = qobject_cast<const QGroupBox*>(widget))
        value = box->title();
    else if (auto* combo = qobject_cast<const QComboBox*>(widget))
        value = combo->currentText();
    else if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        value = edit->text();
    return value.toStdString();
}

int Dialog::CheckState(int id) const {
    const QWidget* widget = Control(id);
    if (auto* check = qobject_cast<const QCheckBox*>(widget)) {
        switch (check->checkState()) {
            case Qt::Checked:
                return 1;
            case Qt::PartiallyChecked:
                return 2;
            default:
                return 0;
        }
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->isChecked() ? 1 : 0;
    return 0;
}

void Dialog::SetCheckState(int id, int state) {
    QWidget* widget = Control(id);
    if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        check->setTristate(state == 2);
        check->setCheckState(state == 2   ? Qt::PartiallyChecked
                             : state != 0 ? Qt::Checked
                                          : Qt::Unchecked);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setChecked(state != 0);
    }
}

void Dialog::CheckRadioButton(int firstId, int lastId, int checkId) {
    for (int id = firstId; id <= lastId; ++id) {
        if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) {
            // An exclusive group refuses to clear its checked button.
            QButtonGroup* group = button->group();
            const bool exclusive = group != nullptr && group->exclusive();
            if (exclusive)
                group->setExclusive(false);
            button->setChecked(id == checkId);
            if (exclusive)
                group->setExclusive(true);
        }
    }
}

void Dialog::SetControlFont(int id, const Font& font) {
    if (QWidget* widget = Control(id))
        widget->setFont(font.Get());
}

void Dialog::SetTimer(unsigned id, int milliseconds) {
    std::unique_ptr<QTimer>& timer = m_timers[id];
    if (timer == nullptr) {
        timer = std::make_unique<QTimer>();
        // Qt's default coarse timer may fire 5% early or late (an 8000 ms reply timer anywhere
        // from 7600 to 8400 ms); a window timer keeps to its period.
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout,
                         [this, id] { WindowProc(kMsgTimer, id, 0); });
    }
    timer->start(milliseconds);
}

bool Dialog::KillTimer(unsigned id) {
    const auto it = m_timers.find(id);
    if (it == m_timers.end() || !it->second->isActive())
        return false;
    it->second->stop();
    return true;
}

bool Dialog::IsTimerActive(unsigned id) const {
    const auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

int Dialog::TimerInterval(unsigned id) const {
    return IsTimerActive(id) ? m_timers.at(id)->interval() : -1;
}

int Dialog::TimerRemaining(unsigned id) const {
    return IsTimerActive(id) ? m_timers.at(id)->remainingTime() : -1;
}

Menu* Dialog::GetSystemMenu() {
    return m_pSystemMenu.get();
}

void Dialog::ShowSystemMenu(int x, int y) {
    if (m_pWidget == nullptr || m_pSystemMenu == nullptr)
        return;
    QMenu menu(m_pWidget.get());
    const bool minimized = m_pWidget->isMinimized();
    const bool maximized = m_pWidget->isMaximized();
    for (const Menu::Item& item : m_pSystemMenu->Items()) {
        if (item.command == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(item.text));
        action->setData(item.command);
        if (item.command == kScRestore)
            action->setEnabled(minimized || maximized);
        else if (item.command == kScMinimize)
            action->setEnabled(!minimized && (m_template.windowStyle & ws::kMinimizeBox));
        else if (item.command == kScMaximize)
            action->setEnabled(!maximized && (m_template.windowStyle & ws::kMaximizeBox));
    }
    // The command runs after the menu has closed, so it may open a modal box of its own.
    if (const QAction* chosen = menu.exec(m_pWidget->mapToGlobal(QPoint(x, y))))
        WindowProc(kMsgSysCommand, chosen->data().toUInt(), 0);
}

void Dialog::SetIcon(const QIcon& icon, bool big) {
    // Qt keeps one icon set per window; the big and the small icon are sizes of it.
    if (m_pWidget != nullptr && (big || m_pWidget->windowIcon().isNull()))
        m_pWidget->setWindowIcon(icon);
}

bool Dialog::IsIconic() const {
    return m_pWidget != nullptr && m_pWidget->isMinimized();
}

Rect Dialog::ClientRect() const {
    if (m_pWidget == nullptr)
        return {};
    return {0, 0, m_pWidget->width(), m_pWidget->height()};
}

}  // namespace fw
