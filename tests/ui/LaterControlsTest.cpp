// Rows a dialog leaves for later (Dialog::BuildLater), on a small template of the test's own
// whose early and later rows alternate: built at their first use, they come out as a dialog
// built whole has them, and show what their members hold.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <map>
#include <string>
#include <vector>

#include "framework/Controls.h"
#include "framework/DataExchange.h"
#include "framework/Dialog.h"
#include "support/DialogFixture.h"
#include "ui/ControlSets.h"

namespace {

using enum fw::ControlKind;
using namespace fw::cs;

// clang-format off
constexpr fw::ControlSpec kLaterRows[] = {
    {20, Tab,         nullptr,   2,  2, 196, 116, 0},
    {21, GroupBox,    "Frame",   4, 14,  96,  64, 0},
    {22, Static,      "&Pick:",  8, 20,  28,  10, 0},
    {23, ComboBox,    nullptr,  40, 20,  50,  60, kEditable | kTabStop},
    {24, Static,      "Mode",    8, 35,  28,  10, kNoPrefix},
    {25, ComboBox,    nullptr,  40, 35,  50,  60, kTabStop},
    {26, RadioButton, "A",       8, 50,  30,  10, kGroup},
    {27, RadioButton, "B",      40, 50,  30,  10, 0},
    {28, CheckBox,    "Box",     8, 64,  40,  10, kTabStop},
    {29, PushButton,  "One",     8, 82,  40,  14, kDefault | kTabStop},
    {30, PushButton,  "Two",    52, 82,  40,  14, kTabStop},
    {31, GroupBox,    "Other", 104, 14,  90,  64, 0},
    {32, Static,      "&Go",   108, 30,  40,  10, 0},
    {33, CheckBox,    "Last",  108, 45,  40,  10, kTabStop},
    {34, PushButton,  "Three", 108, 82,  40,  14, kDefault | kTabStop},
};
// clang-format on

const fw::DialogTemplate kLaterTemplate{901, "Later",          200,       120, "宋体",
                                        8,   fw::ws::kSysMenu, kLaterRows};

// Every kind of row, with rows built with the window between them; 34, the last default
// button, is built with the window all the same.
constexpr int kLaterIds[] = {23, 24, 26, 28, 29, 31, 33, 34};

class LaterDialog : public fw::Dialog {
public:
    explicit LaterDialog(bool later) : fw::Dialog(kLaterTemplate) {
        if (later)
            BuildLater(kLaterIds);
    }

    void DoDataExchange(fw::DataExchange& dx) override {
        fw::ExchangeCheck(dx, 28, box);
        fw::ExchangeComboText(dx, 23, pick);
    }

    fw::LResult WindowProc(fw::Message message, fw::WParam wParam, fw::LParam lParam) override {
        if (message == fw::kMsgCommand)
            commands.push_back(fw::CommandId(wParam));
        return fw::Dialog::WindowProc(message, wParam, lParam);
    }

    int box = 0;
    std::string pick;
    int builds = 0;
    std::vector<int> commands;

protected:
    void OnLaterControlsBuilt() override {
        ++builds;
        fw::ComboBox combo;
        combo.Attach(*this, 23);
        for (const char* item : {"Red", "Green", "Blue"})
            combo.AddString(item);
    }
};

// The template's row id of a widget (a control, or the holder a check box sits in), or 0.
int RowId(const fw::Dialog& dlg, const QWidget* widget) {
    if (widget == nullptr || widget == dlg.Widget())
        return 0;
    for (const fw::ControlSpec& row : kLaterRows) {
        const QWidget* control = dlg.Control(row.id);
        if (control == widget || control->parentWidget() == widget)
            return row.id;
    }
    return 0;
}

// What the framework wires between rows, as row ids: the Tab order, the stacking order, each
// label's buddy and accessible name, each radio button's group, the default buttons.
std::map<std::string, std::vector<std::string>> Wiring(const fw::Dialog& dlg) {
    std::map<std::string, std::vector<std::string>> wiring;
    QWidget* first = dlg.Control(23);
    QWidget* widget = first;
    do {
        if (const int id = RowId(dlg, widget); id != 0 && (widget->focusPolicy() & Qt::TabFocus))
            wiring["tab order"].push_back(std::to_string(id));
        widget = widget->nextInFocusChain();
    } while (widget != first);
    for (const QObject* child : dlg.Widget()->children())
        if (const int id = RowId(dlg, qobject_cast<const QWidget*>(child)); id != 0)
            wiring["stacking"].push_back(std::to_string(id));
    for (const fw::ControlSpec& row : kLaterRows) {
        const QWidget* control = dlg.Control(row.id);
        const std::string id = std::to_string(row.id) + ": ";
        if (const auto* label = qobject_cast<const QLabel*>(control))
            wiring["buddy"].push_back(id + std::to_string(RowId(dlg, label->buddy())));
        wiring["accessible name"].push_back(id + control->accessibleName().toStdString());
        if (const auto* radio = qobject_cast<const QAbstractButton*>(control);
            radio != nullptr && radio->group() != nullptr)
            for (const QAbstractButton* member : radio->group()->buttons())
                wiring["radio group"].push_back(id + std::to_string(RowId(dlg, member)));
        if (const auto* button = qobject_cast<const QPushButton*>(control))
            wiring["default"].push_back(id + (button->isDefault() ? "yes" : "no"));
    }
    return wiring;
}

TEST(LaterControls, ComeOutWiredAsIfBuiltWithTheWindow) {
    LaterDialog whole(false);
    LaterDialog later(true);
    ASSERT_TRUE(whole.Create());
    ASSERT_TRUE(later.Create());
    ASSERT_EQ(later.builds, 0);
    // At rest the default button is the template's last one, built or not.
    EXPECT_TRUE(qobject_cast<QPushButton*>(later.Control(34))->isDefault());
    ASSERT_EQ(later.builds, 0);
    const auto expected = Wiring(whole);
    const auto wired = Wiring(later);
    ASSERT_EQ(later.builds, 1);
    for (const auto& [aspect, rows] : expected) {
        const auto it = wired.find(aspect);
        ASSERT_NE(it, wired.end()) << aspect;
        EXPECT_EQ(it->second, rows) << aspect;
    }
}

TEST(LaterControls, AreBuiltAtTheirFirstUseAndShowWhatTheirMembersHold) {
    LaterDialog dlg(true);
    ASSERT_TRUE(dlg.Create());
    // Hiding them, asking whether they are shown and exchanging data build nothing.
    dlg.ShowControl(28, false);
    EXPECT_FALSE(dlg.IsControlVisible(28));
    dlg.box = 1;
    dlg.pick = "gr";
    dlg.UpdateData(false);
    dlg.UpdateData(true);
    EXPECT_EQ(dlg.box, 1);
    EXPECT_EQ(dlg.pick, "gr");
    EXPECT_TRUE(dlg.Widget()->findChildren<QCheckBox*>().empty());
    EXPECT_EQ(dlg.builds, 0);

    // The first use builds them all, hidden, loaded from their members after the dialog's
    // own start-up of them.
    EXPECT_EQ(dlg.CheckState(28), 1);
    EXPECT_EQ(dlg.builds, 1);
    EXPECT_EQ(dlg.ControlText(23), "Green");
    EXPECT_EQ(dlg.Widget()->findChildren<QCheckBox*>().size(), 2u);
    for (int id : kLaterIds)
        EXPECT_EQ(dlg.IsControlVisible(id), id == 34) << id;
    dlg.ShowControl(29, true);
    EXPECT_TRUE(dlg.IsControlVisible(29));

    // They notify as the others do.
    qobject_cast<QAbstractButton*>(dlg.Control(29))->click();
    qobject_cast<QAbstractButton*>(dlg.Control(30))->click();
    EXPECT_EQ(dlg.commands, (std::vector<int>{29, 30}));
    EXPECT_EQ(dlg.builds, 1);
}

TEST_F(DialogTest, OpensWithoutTheAdvancePageWhichIsBuiltWhenFirstShown) {
    const auto built = [this] { return dlg->Widget()->findChildren<QCheckBox*>().size(); };
    EXPECT_EQ(built(), 0u);
    for (int id : kAdvancePageIds)
        EXPECT_FALSE(dlg->IsControlVisible(id)) << id;
    EXPECT_EQ(built(), 0u);
    SelectTab(1);
    EXPECT_EQ(built(), 84u);
    for (int id : kAdvancePageIds)
        EXPECT_TRUE(dlg->IsControlVisible(id)) << id;
}

}  // namespace
