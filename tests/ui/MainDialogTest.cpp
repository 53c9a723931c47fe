// The main window as the operator first meets it: start-up state, pages, size and room for
// the texts, system menu and About box, the status line and the reply timer (the keyboard:
// KeyboardTest.cpp).
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <set>
#include <thread>

#include "framework/Menu.h"
#include "framework/Types.h"
#include "support/DialogFixture.h"
#include "ui/ControlSets.h"
#include "ui/Templates.h"

namespace {

// Both ends of the range are ids in use, hence the + 1.
constexpr int kRouteButtons = idc::kRouteButtonLast - idc::kRouteButtonFirst + 1;

}  // namespace

TEST_F(DialogTest, OpensOnTheGeneralPageDisconnected) {
    EXPECT_EQ(Status(), "Uart Disconnect!");
    EXPECT_EQ(dlg->m_tabPages.GetCurSel(), 0);
    EXPECT_EQ(dlg->m_btnConnect.GetWindowText(), "Connect");
    // Routes are stored from 0 and shown from 1, so a stored 0 reads "1" on each output. With the
    // same rule a stored 2 reads "3".
    for (int id = idc::kRouteLabelFirst; id <= idc::kRouteLabelLast; ++id)
        EXPECT_EQ(Text(id), "1") << id;

    // The port list is not sorted: "COM10" follows "COM9".
    ASSERT_EQ(dlg->m_cbComPort.GetCount(), 24);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(dlg->m_cbComPort.GetLBText(i), "COM" + std::to_string(i + 1));
    EXPECT_EQ(Text(idc::kComPort), "COM1");
    EXPECT_EQ(QApplication::focusWidget(), nullptr);  // not shown yet: focus comes with show
}

TEST_F(DialogTest, EveryControlBelongsToItsPage) {
    // The tab control, "Information" and the status line are on both pages; "General" holds the
    // link and routing controls; every other control of the template is on "Advance".
    const std::set<int> every{1132, 1147, 1215};
    std::set<int> general{1000, 1001, 1006, 1135, 1141, 1142, 1143, 1144, 1145, 1146};
    for (int id = 1189; id <= 1192; ++id)
        general.insert(id);
    for (int id = 1197; id <= 1212; ++id)
        general.insert(id);
    // The second visit to page 0 matters: it shows that controls hidden by "Advance" come back and
    // that those of "Advance" are hidden again.
    for (int tab : {0, 1, 0}) {
        SelectTab(tab);
        for (const fw::ControlSpec& row : MainDialogTemplate().controls) {
            if (row.id == fw::kNoId)
                continue;
            // Comparing the two truth values covers both pages at once. Id 1001 is in `general`,
            // so on tab 1 it gives false == true and must be hidden. Id 1008 is in neither set, so
            // on tab 1 it gives false == false and must be visible.
            const bool expected = every.count(row.id) || (tab == 0) == (general.count(row.id) > 0);
            EXPECT_EQ(dlg->IsControlVisible(row.id), expected) << "tab " << tab << " id " << row.id;
        }
    }
}

TEST_F(DialogTest, AdvancePageStartsInDipModeWithTheDetailDisabled) {
    SelectTab(1);
    EXPECT_EQ(Text(idc::kSettingPort), "Input 1");
    EXPECT_EQ(dlg->CheckState(idc::kModeDip), 1);
    EXPECT_EQ(dlg->CheckState(idc::kModePcSet), 0);
    EXPECT_EQ(dlg->CheckState(idc::kModeCopyTv), 0);
    EXPECT_EQ(Text(idc::kCopyTv), "TV 1");
    EXPECT_FALSE(dlg->IsControlEnabled(idc::kCopyTv));
    for (int id : kEdidDetailIds)
        EXPECT_FALSE(dlg->IsControlEnabled(id)) << id;
    // These stay enabled in DIP mode because the operator needs them to choose another input or
    // leave the mode.
    for (int id : {idc::kSettingPort, idc::kModeDip, idc::kModePcSet, idc::kModeCopyTv, idc::kApply,
                   idc::kEdidStatus})
        EXPECT_TRUE(dlg->IsControlEnabled(id)) << id;
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(dlg->m_cbAudioCode[n].GetCurSel(), 0);
        EXPECT_EQ(dlg->m_cbAudioCode[n].GetCount(), 15);
        EXPECT_EQ(dlg->m_cbAudioChannel[n].GetCurSel(), 0);
        // The channel list counts from 1 while its index counts from 0, so index 7 reads "8".
        EXPECT_EQ(dlg->m_cbAudioChannel[n].GetLBText(7), "8");
    }
    // Index 14 is the last of the 15 items, so this pins the end of the format list as the count
    // pins its length.
    EXPECT_EQ(dlg->m_cbAudioCode[4].GetLBText(14), "WMA Pro");
}

TEST_F(DialogTest, WindowFitsASmallLaptopScreen) {
    // The pixel sizes below hold only at 96 dpi, so the test stops here on any other display
    // setting.
    ASSERT_EQ(dlg->Widget()->logicalDpiY(), 96);
    // 755 x 517 units of an 8-point face whose em is 11 pixels, its Latin glyphs half as wide.
    const fw::Rect client = dlg->ClientRect();
    // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
    // base height. With a base of 6 by 11 pixels, 755 * 6 / 4 = 1132.5 gives 1133 and 517 * 11 / 8
    // = 710.875 gives 711.
    EXPECT_EQ(client.Width(), 1133);
    EXPECT_EQ(client.Height(), 711);
    EXPECT_LE(client.Height(), 740);  // a 1366 x 768 screen, with a title bar and a panel
    // 1133 / 711 is about 1.59. The cast keeps the division from being done in integers, which
    // would give 1.
    const double ratio = static_cast<double>(client.Width()) / client.Height();
    EXPECT_GE(ratio, 1.3);
    EXPECT_LE(ratio, 1.65);
}

TEST_F(DialogTest, EveryTemplateTextHasRoomInItsControl) {
    // The substitute for the template's face has that face's proportions; with a face of
    // taller lines or wider glyphs the template's room would not be enough.
    const QString family = QFontInfo(dlg->Widget()->font()).family();
    // QFontInfo reports the face that was really matched, not the one asked for. The measurements
    // below mean nothing with another face, so a mismatch ends the test.
    ASSERT_TRUE(family.startsWith("AR PL UMing") || family == "SimSun") << family.toStdString();
    for (const fw::ControlSpec& row : MainDialogTemplate().controls) {
        // Rows without a text, such as the combos, have nothing to measure.
        if (row.text == nullptr)
            continue;
        QWidget* widget = dlg->Control(row.id);
        const QString text = QString::fromUtf8(row.text);
        QRect room = widget->contentsRect();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = text;
            // The style is asked for the part left for the caption: a check box or radio button
            // loses width to its indicator and a push button loses some to its frame. The plain
            // contents rectangle would overstate the room.
            const QStyle::SubElement contents =
                qobject_cast<QCheckBox*>(widget)      ? QStyle::SE_CheckBoxContents
                : qobject_cast<QRadioButton*>(widget) ? QStyle::SE_RadioButtonContents
                                                      : QStyle::SE_PushButtonContents;
            room = widget->style()->subElementRect(contents, &option, widget);
        }
        const QFontMetrics metrics(widget->font());
        EXPECT_LE(metrics.horizontalAdvance(text), room.width()) << row.id << " " << row.text;
        // A group box draws its title on the top edge of its frame, so the height of its contents
        // says nothing about the title's room. Only the width is checked for it.
        if (qobject_cast<QGroupBox*>(widget) == nullptr) {
            EXPECT_LE(metrics.height(), room.height()) << row.id << " " << row.text;
        }
    }
}

TEST_F(DialogTest, SystemMenuEndsWithTheAboutItem) {
    const std::vector<fw::Menu::Item>& items = dlg->GetSystemMenu()->Items();
    // The size is unsigned, so with fewer than two items size() - 2 would wrap and index far
    // outside the list.
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[items.size() - 2].command, 0u);  // separator
    EXPECT_EQ(items.back().command, IDM_ABOUTBOX);
    EXPECT_EQ(items.back().text, "关于 KORVEX(&A)...");
}

TEST_F(DialogTest, AboutOpensForEveryCommandThatDiffersOnlyInTheLowFourBits) {
    struct Case {
        unsigned command;
        bool opensAbout;
    };
    // With the low four bits ignored, 0x11 and 0x1F both read as 0x10 and open the box, while 0x20
    // and 0x00 keep a different value.
    for (const Case c : {Case{0x10, true}, Case{0x11, true}, Case{0x1F, true}, Case{0x20, false},
                         Case{0x00, false}}) {
        std::string opened;
        // The About box runs modally; close it from the event loop once it is up.
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = modal->windowTitle().toStdString();
                modal->close();
            }
        });
        // The timer has to be set before this call, because the call does not return until an
        // opened box is closed.
        dlg->SendMessage(fw::kMsgSysCommand, c.command, 0);
        // When no box opens, the timer has not fired yet. This gives it its turn while `opened`
        // still exists, since the lambda holds that string by reference.
        QCoreApplication::processEvents();
        EXPECT_EQ(opened == "关于 KORVEX", c.opensAbout) << std::hex << c.command;
    }
}

TEST(IconOrigin, CentresAndTruncatesTowardZero) {
    // (36 - 32 + 1) / 2 = 5 / 2, which truncates to 2.
    EXPECT_EQ(CentredIconOrigin(36, 36, 32, 32).x, 2);
    EXPECT_EQ(CentredIconOrigin(36, 36, 32, 32).y, 2);
    EXPECT_EQ(CentredIconOrigin(30, 30, 32, 32).x, 0);  // (30 - 32 + 1) / 2 = -1 / 2 = 0
    // (41 - 32 + 1) / 2 = 5. Without the + 1 it would be 9 / 2 = 4, so this case tells the two
    // formulas apart.
    EXPECT_EQ(CentredIconOrigin(30, 41, 32, 32).y, 5);
}

TEST_F(DialogTest, DataExchangeClampsCheckStates) {
    struct Case {
        int member;
        int shown;
        int memberAfterLoad;
    };
    // 0, 1 and 2 are the unchecked, checked and indeterminate states and pass through as they are.
    // 3 and -1 lie outside that range and become 0, not the nearest valid state.
    for (const Case c :
         {Case{0, 0, 0}, Case{1, 1, 1}, Case{2, 2, 2}, Case{3, 0, 0}, Case{-1, 0, 0}}) {
        dlg->m_chk.bDvi = c.member;
        dlg->UpdateData(false);
        EXPECT_EQ(dlg->CheckState(idc::kDvi), c.shown) << c.member;
        // Loading the controls also writes the corrected value back, so after a load from 3 the
        // member already holds 0 before anything is read from the box.
        EXPECT_EQ(dlg->m_chk.bDvi, c.memberAfterLoad) << c.member;
        dlg->UpdateData(true);
        EXPECT_EQ(dlg->m_chk.bDvi, c.shown) << c.member;
    }
}

TEST_F(DialogTest, DataExchangeSelectsTheFirstComboItemBeginningWithTheText) {
    struct Case {
        const char* member;
        int selected;
        const char* shown;
    };
    // The search ignores case, so "tv 4" finds index 3. "TV" begins several items and the first of
    // them wins. "Beamer" begins none, so the selection is -1 and the edit field shows the text
    // itself.
    for (const Case c : {Case{"TV 3", 2, "TV 3"}, Case{"tv 4", 3, "TV 4"}, Case{"TV", 0, "TV 1"},
                         Case{"", 0, "TV 1"}, Case{"Beamer", -1, "Beamer"}}) {
        dlg->m_strCopyTv = c.member;
        dlg->UpdateData(false);
        EXPECT_EQ(dlg->m_cbCopyTv.GetCurSel(), c.selected) << c.member;
        EXPECT_EQ(Text(idc::kCopyTv), c.shown) << c.member;
    }
    // The opposite direction: the selected index 1 comes back into the member as the item's text.
    dlg->m_cbCopyTv.SetCurSel(1);
    dlg->UpdateData(true);
    EXPECT_EQ(dlg->m_strCopyTv, "TV 2");
}

TEST_F(DialogTest, StatusTextSurvivesExchangesAndShowsWhatWasSet) {
    dlg->ShowStatus("Set success!");
    // ShowStatus must set both the control and the member. If it set only the control, a load
    // would put the member's older text back over it.
    dlg->UpdateData(true);
    dlg->UpdateData(false);
    EXPECT_EQ(Status(), "Set success!");
    EXPECT_EQ(dlg->m_strStatus, "Set success!");
}

TEST_F(DialogTest, ReplyTimerRestartsAndTimesOutIntoTheFailureText) {
    Click(1198);
    EXPECT_EQ(Status(), "Waiting...");
    EXPECT_FALSE(dlg->IsControlEnabled(1198));
    EXPECT_EQ(dlg->TimerInterval(CKorvexDlg::kReplyTimerId), 8000);
    // Some of the first wait passes before the second command.
    for (int i = 0; i < 1000 && dlg->TimerRemaining(CKorvexDlg::kReplyTimerId) > 7950; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above gives up after 1000 rounds of 5 ms, so this makes sure that the first wait
    // really has lost at least 50 ms. Otherwise a timer that was not restarted could pass.
    ASSERT_LE(dlg->TimerRemaining(CKorvexDlg::kReplyTimerId), 7950);
    // Taken before the click, so that the measured time includes whatever the click itself costs.
    const auto before = std::chrono::steady_clock::now();
    Click(1210);
    const int remaining = dlg->TimerRemaining(CKorvexDlg::kReplyTimerId);
    // Rounded up, since dropping a fraction of a millisecond could make the sum fall short. If the
    // click took 3 ms, about 7997 remain and the sum is 8000. A timer left running would give at
    // most 7950 + 3 = 7953 and fail.
    const auto since =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    // The time-out is 8000 ms after the second command: what remains and what has passed since
    // the click add up to that, however long the click took.
    EXPECT_GE(remaining + since.count(), 8000 - 1);
    EXPECT_LE(remaining, 8000);

    // A timer of another id is not the reply timer.
    dlg->SendMessage(fw::kMsgTimer, 2, 0);
    EXPECT_EQ(Status(), "Waiting...");
    EXPECT_FALSE(dlg->IsControlEnabled(1210));

    // Sending the message directly stands for the time-out, so the test need not wait 8 seconds.
    // One time-out releases both buttons, as both commands share the one timer.
    dlg->SendMessage(fw::kMsgTimer, CKorvexDlg::kReplyTimerId, 0);
    EXPECT_EQ(Status(), "Set Fail! Waiting time out!");
    EXPECT_TRUE(dlg->IsControlEnabled(1198));
    EXPECT_TRUE(dlg->IsControlEnabled(1210));
    EXPECT_FALSE(dlg->IsTimerActive(CKorvexDlg::kReplyTimerId));
}

TEST_F(DialogTest, EndWaitEnablesOnlyTheCommandButtons) {
    std::vector<int> commands{idc::kApply};
    for (int i = 0; i < kRouteButtons; ++i)
        commands.push_back(idc::kRouteButtonFirst + i);
    // None of these is disabled by a wait, so EndWait must leave them as it finds them, even when
    // something else has disabled them.
    const std::vector<int> others{idc::kGetAllRoutes, idc::kEdidStatus, idc::kDefaultSetting,
                                  idc::kConnect, idc::kComPort};
    for (int id : commands)
        dlg->EnableControl(id, false);
    for (int id : others)
        dlg->EnableControl(id, false);
    // EndWait does not touch the text, so a message about the outcome has to be set separately.
    const std::string status = Status();

    dlg->EndWait();
    for (int id : commands)
        EXPECT_TRUE(dlg->IsControlEnabled(id)) << id;
    for (int id : others)
        EXPECT_FALSE(dlg->IsControlEnabled(id)) << id;
    EXPECT_EQ(Status(), status);
}

TEST_F(DialogTest, ResizingMovesNoControl) {
    // Positions are mapped to the window's own coordinates, so a move of a parent widget between
    // the control and the window would show as well.
    const auto place = [this](int id) {
        return QRect(dlg->Control(id)->mapTo(dlg->Widget(), QPoint(0, 0)),
                     dlg->Control(id)->size());
    };
    const QRect before = place(1130);
    dlg->Widget()->resize(dlg->Widget()->width() + 300, dlg->Widget()->height() + 200);
    EXPECT_EQ(place(1130), before);
}

TEST_F(DialogTest, PortListItemsNameTheirDevices) {
    // Set before the call because ShowPortDevices reads the variable then. It is removed straight
    // after so that later tests in the same process do not see it.
    setenv("KORVEX_COM3", "/dev/pts/99", 1);
    dlg->ShowPortDevices();
    unsetenv("KORVEX_COM3");
    auto* combo = qobject_cast<QComboBox*>(dlg->Control(idc::kComPort));
    // Items count from 0, so index 2 is "COM3". Index 23 is "COM24", which has a tool tip although
    // this test sets no device for it.
    EXPECT_EQ(combo->itemData(2, Qt::ToolTipRole).toString().toStdString(), "/dev/pts/99");
    EXPECT_FALSE(combo->itemData(23, Qt::ToolTipRole).toString().isEmpty());
}
