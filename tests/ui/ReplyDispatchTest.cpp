// Replies from the switch, character by character through the dialog: route labels, the status
// line and the end of a wait.
#include "support/DialogFixture.h"

namespace {

// One reply and what the window shows after it. The labels are in output order and hold the
// displayed number, one more than the stored route.
struct RouteCase {
    const char* reply;
    std::array<const char*, 4> labels;
    const char* status;  // nullptr: unchanged
};

}  // namespace

TEST_F(DialogTest, RouteRepliesUpdateLabelsAndStatus) {
    // The numbers in a frame are pairs of hex digits between "S" and "L", and spaces are skipped.
    // In "S0102L" 01 picks the second output and 02 the third input, shown as "3". A leading 04
    // announces the routes of all four outputs.
    const RouteCase cases[] = {
        {"S0102L", {"1", "3", "1", "1"}, nullptr},
        {"S 01 02 L", {"1", "3", "1", "1"}, nullptr},
        {"S0400010203L", {"1", "2", "3", "4"}, "Load all ports success!"},
        {"S0402L", {"3", "1", "1", "1"}, "Load all ports success!"},  // missing entries read 0
        {"S0107L", {"1", "4", "1", "1"}, nullptr},                    // out of range shows "4"
        {"SL", {"1", "1", "1", "1"}, nullptr},                        // type 0, input 0
        {"s0102l", {"1", "1", "1", "1"}, nullptr},                    // no frame at all
    };
    for (const RouteCase& c : cases) {
        // The reset clears the stored routes but not the labels, so the labels are redrawn from
        // them. Without both steps one case would start from the result of the one before.
        ResetProcessState();
        for (int output = 0; output < 4; ++output)
            dlg->UpdateRouteLabel(output);
        // A marker text that no reply produces, so an untouched status line can be told from a
        // rewritten one.
        dlg->ShowStatus("before");
        Receive(c.reply);
        for (int output = 0; output < 4; ++output)
            EXPECT_EQ(Text(idc::kRouteLabelFirst + output), c.labels[output])
                << c.reply << " output " << output;
        EXPECT_EQ(Status(), c.status != nullptr ? c.status : "before") << c.reply;
        // The receive buffer must be zero again after each reply. A short frame such as "S0402L"
        // relies on this: the entries it does not send have to read 0, not what a longer frame
        // left behind.
        for (std::int32_t entry : g_RxBuf)
            ASSERT_EQ(entry, 0) << c.reply;
    }
}

TEST_F(DialogTest, PositiveAcknowledgementEndsTheWait) {
    Click(1202);
    ASSERT_FALSE(dlg->IsControlEnabled(1202));
    Receive("S0900L");  // a negative acknowledgement changes nothing
    EXPECT_EQ(Status(), "Waiting...");
    EXPECT_FALSE(dlg->IsControlEnabled(1202));
    // The timer runs on after a refusal, so the operator learns of the failure only through the
    // time-out.
    EXPECT_TRUE(dlg->IsTimerActive(CKorvexDlg::kReplyTimerId));

    Receive("S0901L");
    EXPECT_EQ(Status(), "Set success!");
    EXPECT_TRUE(dlg->IsControlEnabled(1202));
    EXPECT_FALSE(dlg->IsTimerActive(CKorvexDlg::kReplyTimerId));

    // A late acknowledgement after the time-out still reads as success.
    dlg->SendMessage(fw::kMsgTimer, CKorvexDlg::kReplyTimerId, 0);
    Receive("S0901L");
    EXPECT_EQ(Status(), "Set success!");
}

TEST_F(DialogTest, RouteRepliesNeverEndAWait) {
    Click(1197);
    // A route reply reports state and does not acknowledge a command. The button stays disabled
    // until "S0901L" arrives or the timer runs out.
    Receive("S0400010203L");
    EXPECT_FALSE(dlg->IsControlEnabled(1197));
    EXPECT_TRUE(dlg->IsTimerActive(CKorvexDlg::kReplyTimerId));
}

TEST_F(DialogTest, EdidReplyFillsTheNamedInputAndRefreshesTheCurrentOne) {
    // The first number is the input plus 4: 07 names input 3, stored at index 2, and 05 names
    // input 1. The second number, 02, is the mode.
    Receive("S07023F6F103001020907L");  // input 3, while input 1 is shown
    EXPECT_EQ(g_PortCfg[2].nEdidMode, 2);
    EXPECT_EQ(g_PortCfg[2].nAudioFormat[0], 1);
    // Input 1 keeps its default settings, which is why the page below still shows DIP mode.
    EXPECT_EQ(g_PortCfg[0], PortEdidConfig{});
    EXPECT_EQ(dlg->CheckState(idc::kModeDip), 1);
    EXPECT_EQ(dlg->CheckState(1021), 0);
    EXPECT_EQ(Status(), "Load current port EDID config success!");

    // The rest of the frame is the same as before, so any difference on the page comes from the
    // input number alone. Mode 2 selects "PC Set EDID Mode", which also enables the detail
    // controls.
    Receive("S05023F6F103001020907L");  // input 1: the page shows it
    EXPECT_EQ(dlg->CheckState(idc::kModePcSet), 1);
    EXPECT_TRUE(dlg->IsControlEnabled(1021));
    EXPECT_EQ(dlg->CheckState(1021), 1);  // 4K2K
    EXPECT_EQ(dlg->CheckState(1023), 0);  // 1080P_24Hz
    EXPECT_EQ(dlg->CheckState(idc::kDvi), 0);
    EXPECT_EQ(dlg->CheckState(1063), 1);  // FL/FR
    EXPECT_EQ(Text(1013), "PCM");
    EXPECT_EQ(Text(1029), "2");
    EXPECT_EQ(dlg->CheckState(1075), 1);  // 32 kHz of descriptor 1
    EXPECT_EQ(dlg->CheckState(1076), 1);  // 44.1
    EXPECT_EQ(dlg->CheckState(1077), 1);  // 48
    EXPECT_EQ(dlg->CheckState(1078), 0);  // 88.2
}

TEST_F(DialogTest, RouteButtonWhileDisconnectedStillRecordsAndWaits) {
    Click(1203);  // "3" under "HDMI Output 2"
    // The route is recorded at the click, without waiting for a reply. Output 2 is index 1 and
    // input 3 is stored as 2.
    EXPECT_EQ(g_nRoute[1], 2);
    EXPECT_EQ(Text(1190), "3");
    EXPECT_FALSE(dlg->IsControlEnabled(1203));
    EXPECT_EQ(Status(), "Waiting...");
    dlg->SendMessage(fw::kMsgTimer, CKorvexDlg::kReplyTimerId, 0);
    EXPECT_EQ(Status(), "Set Fail! Waiting time out!");
    EXPECT_TRUE(dlg->IsControlEnabled(1203));
}

TEST_F(DialogTest, QueriesShowTheirStatusEvenWhileDisconnected) {
    Click(idc::kGetAllRoutes);
    EXPECT_EQ(Status(), "Get All Ports Fail!");
    Click(idc::kEdidStatus);
    EXPECT_EQ(Status(), "Load current port EDID config...");
    // Queries start no reply timer, so their text stays until something else replaces it.
    EXPECT_FALSE(dlg->IsTimerActive(CKorvexDlg::kReplyTimerId));
}

TEST_F(DialogTest, ApplyWhileDisconnectedDisablesItselfUntilTheTimeOut) {
    SelectTab(1);
    Click(idc::kApply);
    EXPECT_FALSE(dlg->IsControlEnabled(idc::kApply));
    EXPECT_EQ(Status(), "Waiting...");
    // Apply uses the same timer and the same ending as the route buttons.
    dlg->SendMessage(fw::kMsgTimer, CKorvexDlg::kReplyTimerId, 0);
    EXPECT_TRUE(dlg->IsControlEnabled(idc::kApply));
    EXPECT_EQ(Status(), "Set Fail! Waiting time out!");
}
