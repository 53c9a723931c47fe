// The program and the switch emulator on a pseudo-terminal: the operator's main paths from
// "Connect" to an acknowledged route or EDID write, and what typing into a combo does not send.
#include <QComboBox>
#include <QLineEdit>
#include <QtTest/QTest>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "serial/Device.h"
#include "support/DialogFixture.h"
#include "support/SwitchSim.h"

namespace {

// Opens the line as any other program would, for exclusive use, and gives it back.
bool AnotherProgramCanTakeTheLine(const std::string& path) {
    std::unique_ptr<serial::Device> device;
    return !serial::OpenTty(path, device);
}

class EndToEndTest : public DialogTest {
protected:
    void StartSwitch(const std::vector<std::string>& options = {}) {
        sim = std::make_unique<SwitchSim>(options);
        ASSERT_TRUE(sim->Started());
        setenv("KORVEX_COM1", sim->LinkPath().c_str(), 1);
    }

    void TearDown() override {
        DialogTest::TearDown();  // the dialog closes the port before the switch goes away
        sim.reset();
        unsetenv("KORVEX_COM1");
        unsetenv("KORVEX_COM2");
    }

    void Connect() {
        Click(idc::kConnect);
        ASSERT_EQ(g_bConnected, 1) << (boxes.empty() ? "" : boxes.back().text);
    }

    bool Received(const std::string& command) {
        return PumpUntil([&] {
            for (const std::string& c : sim->Received())
                if (c == command)
                    return true;
            return false;
        });
    }

    bool StatusBecomes(const std::string& text) {
        return PumpUntil([&] { return Status() == text; });
    }

    std::unique_ptr<SwitchSim> sim;
};

TEST_F(EndToEndTest, ConnectReadsTheRoutesAndDisconnectSendsNothing) {
    StartSwitch();
    Connect();
    EXPECT_EQ(dlg->m_btnConnect.GetWindowText(), "Disconnect!");
    EXPECT_FALSE(dlg->IsControlEnabled(idc::kComPort));
    EXPECT_TRUE(Received("SR 04 L"));
    ASSERT_TRUE(StatusBecomes("Load all ports success!"));
    EXPECT_EQ(Text(1189), "1");
    EXPECT_EQ(Text(1190), "2");
    EXPECT_EQ(Text(1191), "3");
    EXPECT_EQ(Text(1192), "4");

    const std::size_t sent = sim->Received().size();
    Click(idc::kConnect);
    EXPECT_EQ(g_bConnected, 0);
    EXPECT_EQ(Status(), "Uart Disconnect!");
    EXPECT_EQ(dlg->m_btnConnect.GetWindowText(), "Connect");
    EXPECT_TRUE(dlg->IsControlEnabled(idc::kComPort));
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(sim->Received().size(), sent);
    // The line is given up at once, not only at the next connect.
    EXPECT_TRUE(PumpUntil([&] { return sim->LogCount("client detached") == 1; }));
    EXPECT_TRUE(AnotherProgramCanTakeTheLine(sim->LinkPath()));

    // And again: the same port opens a second time.
    Connect();
    EXPECT_TRUE(StatusBecomes("Load all ports success!"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(EndToEndTest, RouteButtonIsAcknowledged) {
    StartSwitch();
    Connect();
    ASSERT_TRUE(StatusBecomes("Load all ports success!"));
    Click(1202);  // "2" under "HDMI Output 2"
    EXPECT_TRUE(Received("SW 01 01L"));
    EXPECT_TRUE(StatusBecomes("Set success!"));
    EXPECT_TRUE(dlg->IsControlEnabled(1202));
    EXPECT_FALSE(dlg->IsTimerActive(CKorvexDlg::kReplyTimerId));
    EXPECT_EQ(Text(1190), "2");
}

TEST_F(EndToEndTest, UnacknowledgedRouteTimesOut) {
    StartSwitch({"--no-ack"});
    Connect();
    ASSERT_TRUE(StatusBecomes("Load all ports success!"));
    Click(1212);
    ASSERT_TRUE(Received("SW 03 03L"));
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(Status(), "Waiting...");
    EXPECT_FALSE(dlg->IsControlEnabled(1212));
    // The reply timer's message, as it arrives after 8000 ms.
    dlg->SendMessage(fw::kMsgTimer, CKorvexDlg::kReplyTimerId, 0);
    EXPECT_EQ(Status(), "Set Fail! Waiting time out!");
    EXPECT_TRUE(dlg->IsControlEnabled(1212));
}

TEST_F(EndToEndTest, PortWithoutDeviceCannotBeOpened) {
    setenv("KORVEX_COM2", "/nonexistent/korvex-test-device", 1);
    Select(idc::kComPort, 1);
    Click(idc::kConnect);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot open serial port");
    EXPECT_TRUE(boxes[0].owned);
    EXPECT_EQ(g_bConnected, 0);
    EXPECT_EQ(dlg->m_btnConnect.GetWindowText(), "Connect");
    EXPECT_TRUE(dlg->IsControlEnabled(idc::kComPort));
    EXPECT_EQ(Status(), "Uart Disconnect!");
}

TEST_F(EndToEndTest, EdidSettingsGoFromSwitchToPageAndBack) {
    StartSwitch();
    Connect();
    ASSERT_TRUE(StatusBecomes("Load all ports success!"));
    SelectTab(1);
    EXPECT_TRUE(Received("SR 05 L"));
    ASSERT_TRUE(StatusBecomes("Load current port EDID config success!"));
    // The switch starts in DIP mode with its default capabilities behind it.
    EXPECT_EQ(dlg->CheckState(idc::kModeDip), 1);
    EXPECT_EQ(dlg->CheckState(1021), 1);
    EXPECT_FALSE(dlg->IsControlEnabled(1021));

    Click(idc::kModePcSet);
    Click(idc::kDvi);
    Select(1013, 1);  // "PCM"
    Select(1029, 1);  // "2" channels
    Click(1075);      // 32 kHz
    Click(1077);      // 48 kHz
    Click(idc::kApply);
    EXPECT_TRUE(Received("SW 05 02 3F 6F 90 30 01 02 0905L"));
    EXPECT_TRUE(StatusBecomes("Set success!"));
    EXPECT_TRUE(dlg->IsControlEnabled(idc::kApply));

    // Another input while connected: its query goes out, the page waits for the reply.
    Select(idc::kSettingPort, 3);
    EXPECT_TRUE(Received("SR 08 L"));
    EXPECT_TRUE(StatusBecomes("Load current port EDID config success!"));
    EXPECT_EQ(dlg->CheckState(idc::kModeDip), 1);

    Select(idc::kSettingPort, 0);
    ASSERT_TRUE(StatusBecomes("Load current port EDID config success!"));
    EXPECT_EQ(dlg->CheckState(idc::kModePcSet), 1);
    EXPECT_EQ(dlg->CheckState(idc::kDvi), 1);
    EXPECT_EQ(Text(1013), "PCM");
    EXPECT_EQ(dlg->CheckState(1077), 1);
}

TEST_F(EndToEndTest, TypedComboTextChangesNoFieldNoInputAndSendsNothing) {
    StartSwitch();
    Connect();
    ASSERT_TRUE(StatusBecomes("Load all ports success!"));
    QWidget* window = dlg->Widget();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    SelectTab(1);
    ASSERT_TRUE(StatusBecomes("Load current port EDID config success!"));

    struct Case {
        int combo;
        int mode;          // one in which the combo is enabled
        const char* text;  // the text of one of its items, not the selected one
    };
    const Case cases[] = {
        {idc::kSettingPort, 0, "Input 3"},
        {idc::kCopyTv, 1, "TV 3"},
        {1036, 2, "DTS"},  // an editable format combo
        {1037, 2, "5"},    // a channel combo
    };
    for (const Case& c : cases) {
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Return}) {
            SCOPED_TRACE(std::to_string(c.combo) + (key == Qt::Key_Tab ? " Tab" : " Return"));
            g_PortCfg[g_nCurPort].nEdidMode = c.mode;
            dlg->RefreshEdidPage();
            const std::vector<PortEdidConfig> records(std::begin(g_PortCfg), std::end(g_PortCfg));
            const std::size_t sent = sim->Received().size();

            auto* combo = qobject_cast<QComboBox*>(dlg->Control(c.combo));
            ASSERT_TRUE(combo->isEnabled());
            combo->setFocus();
            combo->lineEdit()->selectAll();
            QTest::keyClicks(combo, c.text);
            QTest::keyClick(combo, key);

            EXPECT_EQ(Text(c.combo), c.text);  // the text stays in the box
            EXPECT_EQ(g_nCurPort, 0);
            EXPECT_EQ(std::vector<PortEdidConfig>(std::begin(g_PortCfg), std::end(g_PortCfg)),
                      records);
            // Nothing went out: the next command the switch sees is the query sent now.
            Click(idc::kEdidStatus);
            ASSERT_TRUE(StatusBecomes("Load current port EDID config success!"));
            const std::vector<std::string> received = sim->Received();
            ASSERT_GT(received.size(), sent);
            EXPECT_EQ(received[sent], "SR 05 L");
        }
    }
}

}  // namespace
