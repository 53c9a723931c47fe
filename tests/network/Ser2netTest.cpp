// The program and the switch emulator with ser2net between them, over raw TCP and RFC 2217:
// the operator's main paths, the server going away and coming back, and a second client.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "serial/SerialPort.h"
#include "support/DialogFixture.h"
#include "support/Ser2net.h"
#include "support/SwitchSim.h"
#include "tests/serial/TestSupport.h"
#include "ui/WindowPortOwner.h"

namespace {

using namespace std::chrono_literals;

enum class Kind { kRaw, kRfc2217 };

const char* KindText(Kind kind) {
    return kind == Kind::kRaw ? "RawTcp" : "Rfc2217";
}

std::string KindName(const testing::TestParamInfo<Kind>& info) {
    return KindText(info.param);
}

void PrintTo(Kind kind, std::ostream* out) {
    *out << KindText(kind);
}

// Switch, ser2net and the environment that names ser2net as COM1, for either accepter.
class Rack {
public:
    void Start(Kind kind, const std::vector<std::string>& options = {}, unsigned baud = 115200) {
        sim = std::make_unique<SwitchSim>(options);
        ASSERT_TRUE(sim->Started());
        server = std::make_unique<Ser2net>(sim->LinkPath(), baud);
        ASSERT_TRUE(server->Running()) << server->Log();
        url = kind == Kind::kRaw ? server->RawUrl() : server->Rfc2217Url();
        setenv("KORVEX_COM1", url.c_str(), 1);
    }
    void Stop() {
        server.reset();
        sim.reset();
        unsetenv("KORVEX_COM1");
    }
    bool Received(const std::string& command) const {
        return PumpUntil([&] {
            const std::vector<std::string> received = sim->Received();
            return std::find(received.begin(), received.end(), command) != received.end();
        });
    }

    std::unique_ptr<SwitchSim> sim;
    std::unique_ptr<Ser2net> server;
    std::string url;
};

// A lost server is reported on the monitor thread.
class Ser2netDialogTest : public ThreadedDialogTest, public testing::WithParamInterface<Kind> {
protected:
    void TearDown() override {
        ThreadedDialogTest::TearDown();  // the dialog closes the port before the rack goes away
        rack.Stop();
    }

    void Connect() {
        Click(idc::kConnect);
        ASSERT_EQ(g_bConnected, 1) << LastBoxText();
        ASSERT_TRUE(StatusBecomes("Load all ports success!")) << rack.server->Log();
    }
    bool StatusBecomes(const std::string& text) {
        return PumpUntil([&] { return Status() == text; });
    }

    Rack rack;
};

TEST_P(Ser2netDialogTest, RoutesAcknowledgementsAndEdidGoThroughTheServer) {
    rack.Start(GetParam());
    Connect();
    EXPECT_TRUE(rack.Received("SR 04 L"));
    EXPECT_EQ(Text(1192), "4");

    Click(1202);  // "2" under "HDMI Output 2"
    EXPECT_TRUE(rack.Received("SW 01 01L"));
    EXPECT_TRUE(StatusBecomes("Set success!"));
    EXPECT_EQ(Text(1190), "2");

    SelectTab(1);
    EXPECT_TRUE(rack.Received("SR 05 L"));
    ASSERT_TRUE(StatusBecomes("Load current port EDID config success!"));
    Click(idc::kModePcSet);
    Click(idc::kDvi);
    Select(1013, 1);  // "PCM"
    Select(1029, 1);  // "2" channels
    Click(1075);      // 32 kHz
    Click(1077);      // 48 kHz
    Click(idc::kApply);
    EXPECT_TRUE(rack.Received("SW 05 02 3F 6F 90 30 01 02 0905L"));
    EXPECT_TRUE(StatusBecomes("Set success!"));
    Select(idc::kSettingPort, 1);
    Select(idc::kSettingPort, 0);
    ASSERT_TRUE(StatusBecomes("Load current port EDID config success!"));
    EXPECT_EQ(dlg->CheckState(idc::kDvi), 1);
    EXPECT_EQ(Text(1013), "PCM");
    EXPECT_EQ(BoxCount(), 0u);
}

TEST_P(Ser2netDialogTest, AnUnacknowledgedRouteTimesOut) {
    rack.Start(GetParam(), {"--no-ack"});
    Connect();
    Click(1212);
    ASSERT_TRUE(rack.Received("SW 03 03L"));
    PumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(Status(), "Waiting...");
    // The reply timer's message, as it arrives after 8000 ms.
    dlg->SendMessage(fw::kMsgTimer, CKorvexDlg::kReplyTimerId, 0);
    EXPECT_EQ(Status(), "Set Fail! Waiting time out!");
}

TEST_P(Ser2netDialogTest, AServerThatGoesAwayIsReportedOnceAndConnectWorksWhenItIsBack) {
    rack.Start(GetParam());
    Connect();
    rack.server->Kill();
    ASSERT_TRUE(PumpUntil([&] { return BoxCount() != 0; }));
    EXPECT_EQ(Boxes().front().text,
              "WARNING:  ReadFile() Failed with the following error: \n"
              "Device disconnected (recv: connection closed by the server)\nPort: 1\n");

    // Left alone: the monitor goes back to sleep in its wait and does not wake while nothing is
    // asked of it. A monitor that kept polling the closed connection would run all the time.
    const std::vector<pid_t> monitor = MonitorThreads();
    ASSERT_EQ(monitor.size(), 1u);
    const pid_t thread = monitor.front();
    ASSERT_TRUE(PumpUntil([&] { return SleepsInPoll(thread); }));
    const std::chrono::nanoseconds asleep = ThreadRunTime(thread);
    ASSERT_GE(asleep.count(), 0);
    PumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(ThreadRunTime(thread), asleep);
    // A press wakes it once more; it finds no device to write to and shows no second box.
    Click(1202);
    ASSERT_TRUE(PumpUntil([&] { return ThreadRunTime(thread) != asleep && SleepsInPoll(thread); }));
    EXPECT_EQ(BoxCount(), 1u);
    // The reply timer's message, as it arrives after 8000 ms: the press is given up.
    dlg->SendMessage(fw::kMsgTimer, CKorvexDlg::kReplyTimerId, 0);

    ASSERT_TRUE(rack.server->Start()) << rack.server->Log();
    Click(idc::kConnect);
    ASSERT_EQ(g_bConnected, 0);
    Connect();
    Click(1202);
    EXPECT_TRUE(StatusBecomes("Set success!"));
    EXPECT_EQ(BoxCount(), 1u);
}

TEST_P(Ser2netDialogTest, ASecondClientIsRefusedAndTheFirstKeepsWorking) {
    rack.Start(GetParam());
    Connect();

    RecordingOwner owner;
    WindowPortOwner portOwner(&owner);
    CSerialPort second;
    const serial::OpenResult opened =
        second.InitialisePort(&portOwner, 1, 115200, 'N', 8, 1, EV_RXCHAR | EV_CTS, 512);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.Reason().rfind(rack.url + ": Closed by the server (", 0), 0u)
        << opened.Reason();
    EXPECT_NE(opened.Reason().find(": \"Port already in use\")"), std::string::npos)
        << opened.Reason();

    Click(1202);
    EXPECT_TRUE(rack.Received("SW 01 01L"));
    EXPECT_TRUE(StatusBecomes("Set success!"));
    EXPECT_EQ(BoxCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ser2net, Ser2netDialogTest, testing::Values(Kind::kRaw, Kind::kRfc2217),
                         KindName);

// CSerialPort itself over RFC 2217, the test as its owner.
class Rfc2217PortTest : public testing::Test {
protected:
    void TearDown() override { rack.Stop(); }

    serial::OpenResult Open(CSerialPort& port) {
        return port.InitialisePort(&portOwner, 1, 115200, 'N', 8, 1, EV_RXCHAR | EV_CTS, 512);
    }

    Rack rack;
    RecordingOwner owner;
    WindowPortOwner portOwner{&owner};
    MessageBoxRecorder boxes;
};

TEST_F(Rfc2217PortTest, TheServerSetsTheLineAsThePortAsks) {
    rack.Start(Kind::kRfc2217, {}, 9600);
    CSerialPort port;
    ASSERT_TRUE(Open(port));
    EXPECT_EQ(boxes.Count(), 0u);

    // The test's own descriptor shares the line state of the terminal that ser2net holds.
    const int terminal = open(rack.sim->LinkPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    termios state{};
    ASSERT_EQ(tcgetattr(terminal, &state), 0);
    close(terminal);
    EXPECT_EQ(cfgetospeed(&state), speed_t{B115200});
    EXPECT_EQ(state.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(state.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(state.c_iflag & (IXON | IXOFF), 0u);
}

TEST_F(Rfc2217PortTest, ByteFFTravelsBothWays) {
    // The flood's noise holds every byte value, 0xFF among them. Paced, so that it still flows
    // once the purges of the open and of the monitor's start are behind.
    rack.Start(Kind::kRfc2217, {"--flood", "20000", "--pace", "115200"});
    CSerialPort port;
    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(port.StartMonitor());
    // A data 0xFF arrives as one byte: a lone one shows it was un-doubled, not dropped.
    const auto loneFF = [&] {
        const std::string bytes = owner.ReceivedBytes();
        for (std::size_t at = bytes.find('\xFF'); at != std::string::npos;
             at = bytes.find('\xFF', at)) {
            const std::size_t end = bytes.find_first_not_of('\xFF', at);
            const std::size_t run = (end == std::string::npos ? bytes.size() : end) - at;
            if (run % 2 == 1)
                return true;
            at += run;
        }
        return false;
    };
    EXPECT_TRUE(PollUntil(loneFF, kWait)) << owner.ReceivedBytes().size() << " bytes";

    port.SendText("SW 0\xFF 01L");
    EXPECT_TRUE(rack.Received("SW 0\\xFF 01L"));
    EXPECT_EQ(boxes.Count(), 0u);
}

}  // namespace
