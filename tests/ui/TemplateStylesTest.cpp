// What the framework makes of a template's styles, on a small template of the test's own: the
// mnemonic of a static and kNoPrefix, radio groups started by kGroup, default push buttons and
// a combo list of exactly the template's height (kNoIntegralHeight).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>
#include <string>

#include "framework/Controls.h"
#include "framework/Dialog.h"

namespace {

using enum fw::ControlKind;
using namespace fw::cs;

// clang-format off
constexpr fw::ControlSpec kRows[] = {
    {10, Static,      "&Name:",  5,  5, 40, 10, 0},
    {11, ComboBox,    nullptr,  50,  5, 60, 70, kEditable | kTabStop | kNoIntegralHeight},
    {12, Static,      "R&D",     5, 20, 40, 10, kNoPrefix},
    {13, ComboBox,    nullptr,  50, 20, 60, 70, kEditable | kTabStop},
    {14, RadioButton, "A1",      5, 40, 30, 10, kGroup},
    {15, RadioButton, "A2",     40, 40, 30, 10, 0},
    {16, RadioButton, "B1",      5, 55, 30, 10, kGroup},
    {17, RadioButton, "B2",     40, 55, 30, 10, 0},
    {18, PushButton,  "One",     5, 70, 40, 14, kDefault | kTabStop},
    {19, PushButton,  "Two",    50, 70, 40, 14, kDefault | kTabStop},
};
// clang-format on

const fw::DialogTemplate kTemplate{900, "Styles", 120, 90, "宋体", 8, fw::ws::kSysMenu, kRows};

class TemplateStylesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dlg.Create());
        for (int id : {11, 13}) {
            fw::ComboBox combo;
            combo.Attach(dlg, id);
            for (int n = 1; n <= 12; ++n)
                combo.AddString("Item " + std::to_string(n));
        }
        dlg.Widget()->show();
        dlg.Widget()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.Widget()));
    }

    template <typename T>
    T* Get(int id) const {
        return qobject_cast<T*>(dlg.Control(id));
    }

    fw::Dialog dlg{kTemplate};
};

TEST_F(TemplateStylesTest, AStaticsMnemonicMovesTheFocusUnlessItShowsAmpersandsAsTheyAre) {
    EXPECT_EQ(Get<QLabel>(10)->buddy(), dlg.Control(11));
    EXPECT_EQ(Get<QLabel>(12)->buddy(), nullptr);  // a label with no buddy draws '&' as it is
    EXPECT_EQ(Get<QLabel>(12)->text(), "R&D");
    EXPECT_EQ(dlg.Control(13)->accessibleName(), "R&D");  // still names its combo

    dlg.Control(18)->setFocus();
    QTest::keyClick(dlg.Widget(), Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), dlg.Control(11));
    QTest::keyClick(dlg.Widget(), Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), dlg.Control(11));
}

TEST_F(TemplateStylesTest, RadioButtonsExcludeOneAnotherWithinTheGroupThatARowStarts) {
    struct Step {
        int click;
        bool a1, a2, b1, b2;
    };
    for (const Step s : {Step{14, true, false, false, false}, Step{16, true, false, true, false},
                         Step{15, false, true, true, false}, Step{17, false, true, false, true}}) {
        Get<QAbstractButton>(s.click)->click();
        EXPECT_EQ(dlg.CheckState(14), s.a1) << s.click;
        EXPECT_EQ(dlg.CheckState(15), s.a2) << s.click;
        EXPECT_EQ(dlg.CheckState(16), s.b1) << s.click;
        EXPECT_EQ(dlg.CheckState(17), s.b2) << s.click;
    }
    // The arrow keys stay within the group and wrap around.
    dlg.Control(17)->setFocus();
    QTest::keyClick(dlg.Control(17), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), dlg.Control(16));
    EXPECT_EQ(dlg.CheckState(16), 1);
    EXPECT_EQ(dlg.CheckState(15), 1);
}

TEST_F(TemplateStylesTest, DefaultButtonsLookAndActAsDefaults) {
    // At rest the last default button of the template is the dialog's default.
    dlg.Control(13)->setFocus();
    EXPECT_FALSE(Get<QPushButton>(18)->isDefault());
    EXPECT_TRUE(Get<QPushButton>(19)->isDefault());
    // The focused one is drawn as the default and takes Return.
    int clicked = 0;
    QObject::connect(Get<QPushButton>(18), &QPushButton::clicked, [&clicked] { ++clicked; });
    dlg.Control(18)->setFocus();
    EXPECT_TRUE(Get<QPushButton>(18)->isDefault());
    EXPECT_FALSE(Get<QPushButton>(19)->isDefault());
    QTest::keyClick(dlg.Control(18), Qt::Key_Return);
    EXPECT_EQ(clicked, 1);
}

TEST_F(TemplateStylesTest, ANoIntegralHeightListTakesExactlyTheTemplatesHeight) {
    auto listHeight = [this](int id) {
        auto* combo = Get<QComboBox>(id);
        combo->showPopup();
        const int height = combo->view()->window()->height();
        combo->hidePopup();
        return height;
    };
    const int room = dlg.DluToPixelsY(70) - dlg.Control(11)->height();
    EXPECT_EQ(listHeight(11), room);
    // Without the style the list shows whole items, which here leave part of the same room.
    EXPECT_LT(listHeight(13), room);
}

}  // namespace
