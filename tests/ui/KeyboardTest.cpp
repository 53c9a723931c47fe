// The main window from the keyboard, with real key presses in a shown, active window: Tab and
// Shift+Tab visit the template's tab stops of the page in the template's order, the arrow keys
// move within the mode group, and Return presses the focused push button and nothing else.
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <cstdlib>
#include <memory>
#include <set>

#include "support/DialogFixture.h"
#include "ui/ControlSets.h"
#include "ui/Templates.h"

namespace {

enum Mode { kDip = 0, kCopyTv = 1, kPcSet = 2 };

template <typename C>
std::set<int> Ids(const C& ids) {
    return {ids.begin(), ids.end()};
}

class KeyboardTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        QWidget* window = dlg->Widget();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    // The control that has the keyboard focus; 0 for none or for a widget of no control.
    int Focused() const {
        for (QWidget* widget = QApplication::focusWidget(); widget != nullptr;
             widget = widget->parentWidget())
            for (const fw::ControlSpec& row : MainDialogTemplate().controls)
                if (row.id != fw::kNoId && dlg->Control(row.id) == widget)
                    return row.id;
        return 0;
    }

    void Press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }

    void Focus(int id) {
        dlg->Control(id)->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(Focused(), id);
    }

    void ShowMode(int mode) {
        g_PortCfg[g_nCurPort].nEdidMode = mode;
        dlg->RefreshEdidPage();
    }
};

TEST_F(KeyboardTest, TabAndShiftTabVisitTheTabStopsOfThePageInTemplateOrder) {
    struct Case {
        const char* name;
        int tab;
        int mode;
        int checkedRadio;  // the platform makes the checked radio of a group a tab stop
        std::set<int> disabled;
    };
    std::set<int> detail = Ids(kEdidDetailIds);
    std::set<int> detailAndCopyTv = detail;
    detailAndCopyTv.insert(idc::kCopyTv);
    const Case cases[] = {
        {"General", 0, kPcSet, 0, {}},
        {"Advance, PC Set EDID Mode", 1, kPcSet, idc::kModePcSet, {idc::kCopyTv}},
        {"Advance, DIP Mode", 1, kDip, idc::kModeDip, detailAndCopyTv},
        {"Advance, Copy From TV", 1, kCopyTv, idc::kModeCopyTv, detail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowMode(c.mode);
        SelectTab(c.tab);
        const std::set<int> page = Ids(c.tab == 0 ? std::span<const int>(kGeneralPageShowOrder)
                                                  : std::span<const int>(kAdvancePageIds));
        std::vector<int> expected;
        for (const fw::ControlSpec& row : MainDialogTemplate().controls)
            if (page.count(row.id) && !c.disabled.count(row.id) &&
                ((row.style & fw::cs::kTabStop) || row.id == c.checkedRadio))
                expected.push_back(row.id);
        ASSERT_FALSE(expected.empty());

        // Round the page both ways, back to where the walk began.
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            Focus(expected.front());
            std::vector<int> visited{Focused()};
            for (std::size_t n = 0; n < expected.size(); ++n) {
                Press(key);
                visited.push_back(Focused());
            }
            std::vector<int> round = expected;
            if (key == Qt::Key_Backtab)
                std::reverse(round.begin() + 1, round.end());
            round.push_back(expected.front());
            EXPECT_EQ(visited, round) << (key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        }
    }
    // 123 tab stops in the template, each reached on its page.
    int tabStops = 0;
    for (const fw::ControlSpec& row : MainDialogTemplate().controls)
        tabStops += (row.style & fw::cs::kTabStop) != 0;
    EXPECT_EQ(tabStops, 123);
}

TEST_F(KeyboardTest, ArrowKeysMoveWithinTheModeGroupAndChooseTheMode) {
    SelectTab(1);
    ShowMode(kPcSet);
    Focus(idc::kModePcSet);
    struct Step {
        Qt::Key key;
        int radio;
        int mode;
    };
    const Step steps[] = {
        {Qt::Key_Right, idc::kModeCopyTv, kCopyTv}, {Qt::Key_Down, idc::kModeDip, kDip},
        {Qt::Key_Up, idc::kModeCopyTv, kCopyTv},    {Qt::Key_Left, idc::kModePcSet, kPcSet},
        {Qt::Key_Left, idc::kModeDip, kDip},
    };
    for (const Step& step : steps) {
        Press(step.key);
        EXPECT_EQ(Focused(), step.radio) << step.key;
        EXPECT_EQ(dlg->CheckState(step.radio), 1) << step.key;
        EXPECT_EQ(g_PortCfg[0].nEdidMode, step.mode) << step.key;
        // The handler ran: the enabling follows the mode.
        EXPECT_EQ(dlg->IsControlEnabled(1021), step.mode == kPcSet) << step.key;
        EXPECT_EQ(dlg->IsControlEnabled(idc::kCopyTv), step.mode == kCopyTv) << step.key;
    }
    // A disabled radio button is passed over.
    dlg->EnableControl(idc::kModeCopyTv, false);
    Press(Qt::Key_Left);
    EXPECT_EQ(Focused(), idc::kModePcSet);
}

TEST_F(KeyboardTest, ReturnPressesTheFocusedButtonOnly) {
    // "Connect" tries a port that cannot open; the failure box is recorded.
    setenv("KORVEX_COM1", "/nonexistent/korvex-test", 1);
    ShowMode(kPcSet);
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    std::vector<int> buttons;
    for (const fw::ControlSpec& row : MainDialogTemplate().controls) {
        if (row.kind == fw::ControlKind::PushButton) {
            buttons.push_back(row.id);
            spies.push_back(std::make_unique<QSignalSpy>(
                qobject_cast<QAbstractButton*>(dlg->Control(row.id)), &QAbstractButton::clicked));
        }
    }
    auto clicked = [&] {
        std::vector<int> ids;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            ids.insert(ids.end(), spies[i]->count(), buttons[i]);
            spies[i]->clear();
        }
        return ids;
    };

    struct Case {
        int tab;
        int focus;
        std::vector<int> pressed;
    };
    const Case cases[] = {
        {0, idc::kConnect, {idc::kConnect}},
        {0, idc::kGetAllRoutes, {idc::kGetAllRoutes}},
        {0, 1203, {1203}},
        {1, idc::kDefaultSetting, {idc::kDefaultSetting}},
        {1, idc::kApply, {idc::kApply}},
        {1, 1021, {}},                        // a check box
        {1, idc::kSettingPort, {}},           // an editable combo
        {1, idc::kAudioFormatCombos[0], {}},  // a list combo
    };
    for (const Case& c : cases) {
        SelectTab(c.tab);
        dlg->EndWait();  // the buttons that a wait disabled
        Focus(c.focus);
        if (auto* button = qobject_cast<QPushButton*>(dlg->Control(c.focus))) {
            EXPECT_TRUE(button->isDefault()) << c.focus << " is drawn as the default button";
        }
        Press(Qt::Key_Return);
        EXPECT_EQ(clicked(), c.pressed) << "Return on " << c.focus;
    }
    unsetenv("KORVEX_COM1");
}

TEST_F(KeyboardTest, TheLastDefaultButtonOfTheTemplateIsTheDefaultAtRest) {
    SelectTab(1);
    ShowMode(kPcSet);
    Focus(1021);
    for (const fw::ControlSpec& row : MainDialogTemplate().controls) {
        if (auto* button = qobject_cast<QPushButton*>(dlg->Control(row.id))) {
            EXPECT_EQ(button->isDefault(), row.id == idc::kApply) << row.id;
        }
    }
}

}  // namespace
