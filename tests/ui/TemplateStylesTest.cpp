// What the framework makes of a template's styles, on a small template of the test's own:
// radio groups started by kGroup.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QtTest/QTest>

#include "framework/Dialog.h"

namespace {

using enum fw::ControlKind;
using namespace fw::cs;

// clang-format off
constexpr fw::ControlSpec kRows[] = {
    {14, RadioButton, "A1",      5, 40, 30, 10, kGroup},
    {15, RadioButton, "A2",     40, 40, 30, 10, 0},
    {16, RadioButton, "B1",      5, 55, 30, 10, kGroup},
    {17, RadioButton, "B2",     40, 55, 30, 10, 0},
};
// clang-format on

const fw::DialogTemplate kTemplate{900, "Styles", 120, 90, "宋体", 8, fw::ws::kSysMenu, kRows};

class TemplateStylesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dlg.Create());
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

}  // namespace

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
