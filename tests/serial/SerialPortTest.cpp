// CSerialPort against a pseudo-terminal: the test plays the switch on the device side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial/SerialPort.h"
#include "tests/serial/PseudoTerminal.h"
#include "tests/serial/TestSupport.h"
#include "ui/WindowPortOwner.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLinkEvents = EV_RXCHAR | EV_CTS;

// Whether the port holds the device's lock; tried through the test's own descriptor, which the
// lock excludes like any other.
bool DeviceIsLocked(const PseudoTerminal& device) {
    if (::flock(device.Terminal(), LOCK_EX | LOCK_NB) == 0) {
        ::flock(device.Terminal(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

// The device takes no bytes while this lives: its output is held as by a flow-control stop. A
// merely full queue would not do, since the purge before every write empties it.
class HeldOutput {
public:
    explicit HeldOutput(const PseudoTerminal& device) : m_terminal(device.Terminal()) {
        ::tcflow(m_terminal, TCOOFF);
    }
    ~HeldOutput() { ::tcflow(m_terminal, TCOON); }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

private:
    int m_terminal;
};

// Long enough that its write would not time out for 101 s.
const std::string kLongText(100, 'x');

class SerialPortTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_device.IsOpen());
        setenv("KORVEX_COM1", m_device.Path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KORVEX_COM1");
        unsetenv("KORVEX_COM2");
    }

    serial::OpenResult Open(CSerialPort& port, std::uint32_t events = kLinkEvents,
                            unsigned bufferSize = 512, unsigned portnr = 1) {
        return port.InitialisePort(&m_portOwner, portnr, 115200, 'N', 8, 1, events, bufferSize);
    }
    // The monitor drops whatever is queued when it starts. A byte sent before shows when that has
    // happened, so that what the test sends afterwards is not dropped with it.
    bool StartMonitor(CSerialPort& port, PseudoTerminal* device = nullptr) {
        PseudoTerminal& line = device != nullptr ? *device : m_device;
        auto queued = [&](int count) {
            return PollUntil([&] { return line.QueuedForPort() == count; }, kWait);
        };
        return line.Send("x", kWait) && queued(1) && port.StartMonitor() && queued(0);
    }
    bool WaitForBytes(std::size_t count) {
        return PollUntil([&] { return m_owner.ReceivedBytes().size() >= count; }, kWait);
    }
    bool WaitForQueued(int count, Serve serve = Serve::UiThread) {
        return PollUntil([&] { return m_device.QueuedForPort() == count; }, kWait, serve);
    }
    // Hands the monitor a long text while the line's output is held; true once the write has
    // begun, which the purge before it shows by dropping the byte queued for the port.
    bool BeginBlockedWrite(CSerialPort& port) {
        if (!m_device.Send("S", kWait) || !WaitForQueued(1))
            return false;
        port.SendText(kLongText.c_str());
        return WaitForQueued(0);
    }

    PseudoTerminal m_device;
    RecordingOwner m_owner;
    WindowPortOwner m_portOwner{&m_owner};
    MessageBoxRecorder m_boxes;
};

TEST_F(SerialPortTest, ConfiguresARawLineAt115200With8N1) {
    CSerialPort port;
    ASSERT_TRUE(Open(port));

    termios state{};
    ASSERT_EQ(tcgetattr(m_device.Terminal(), &state), 0);
    EXPECT_EQ(cfgetispeed(&state), speed_t{B115200});
    EXPECT_EQ(cfgetospeed(&state), speed_t{B115200});
    EXPECT_EQ(state.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(state.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(state.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(state.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(state.c_oflag & OPOST, 0u);
    EXPECT_EQ(state.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(state.c_cc[VMIN], 1);
    EXPECT_EQ(state.c_cc[VTIME], 0);
    // A pseudo-terminal has no RTS line to raise: that is no configuration failure.
    EXPECT_EQ(m_boxes.Count(), 0u);
    EXPECT_TRUE(DeviceIsLocked(m_device));
}

TEST_F(SerialPortTest, ARefusedSettingIsShownAndThePortStaysOpen) {
    const struct {
        unsigned baud;
        char parity;
        unsigned data;
        unsigned stop;
        const char* reason;
    } cases[] = {
        {12345, 'N', 8, 1, "Unsupported setting (baud: 12345)"},
        {115200, 'X', 8, 1, "Unsupported setting (parity: X)"},
        {115200, 'N', 9, 1, "Unsupported setting (data: 9)"},
        {115200, 'N', 8, 3, "Unsupported setting (stop: 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::size_t before = m_boxes.Count();
        CSerialPort port;
        EXPECT_TRUE(port.InitialisePort(&m_portOwner, 1, c.baud, c.parity, c.data, c.stop,
                                        kLinkEvents, 512));
        ASSERT_EQ(m_boxes.Count(), before + 1);
        const fw::MessageBoxRequest box = m_boxes.Boxes().back();
        EXPECT_EQ(box.text, std::string("WARNING:  BuildCommDCB() Failed with the following "
                                        "error: \n") +
                                c.reason + "\nPort: 1\n");
        EXPECT_EQ(box.caption, "Application Error");
        EXPECT_EQ(box.flags, fw::kMbIconStop);
        EXPECT_FALSE(box.owned);
        EXPECT_TRUE(DeviceIsLocked(m_device));
    }
}

TEST_F(SerialPortTest, DeliversEveryByteInOrderAfterCtsForEachEvent) {
    std::string data;
    for (int i = 0; i < 10000; ++i)
        data.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
    CSerialPort port;
    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(StartMonitor(port));

    ASSERT_TRUE(m_device.Send(data, kWait));
    ASSERT_TRUE(WaitForBytes(data.size()));

    EXPECT_EQ(m_owner.ReceivedBytes(), data);
    ASSERT_FALSE(m_owner.messages.empty());
    EXPECT_EQ(m_owner.messages.front().message, WM_PORT_CTS);
    std::size_t events = 0;
    for (const ReceivedMessage& m : m_owner.messages) {
        EXPECT_TRUE(m.message == WM_PORT_CTS || m.message == WM_PORT_RXCHAR);
        EXPECT_EQ(m.lParam, 1);
        if (m.message == WM_PORT_CTS) {
            EXPECT_EQ(m.wParam, 0u);
            ++events;
        }
    }
    // More bytes than one read takes: several events, each announced by its own WM_PORT_CTS.
    EXPECT_GE(events, 2u);
}

TEST_F(SerialPortTest, TheEventMaskDecidesTheNotificationsBeforeTheBytes) {
    const struct {
        const char* name;
        std::uint32_t events;
        std::vector<fw::Message> messages;
    } cases[] = {
        {"bytes only", EV_RXCHAR, {WM_PORT_RXCHAR}},
        {"the link's mask", kLinkEvents, {WM_PORT_CTS, WM_PORT_RXCHAR}},
        {"break and ring",
         EV_RXCHAR | EV_RING | EV_BREAK,
         {WM_PORT_BREAK, WM_PORT_RING, WM_PORT_RXCHAR}},
        {"every kind",
         EV_RXCHAR | EV_RXFLAG | EV_CTS | EV_BREAK | EV_ERR | EV_RING,
         {WM_PORT_CTS, WM_PORT_EVENT_CHAR, WM_PORT_BREAK, WM_PORT_LINE_ERROR, WM_PORT_RING,
          WM_PORT_RXCHAR}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_owner.messages.clear();
        CSerialPort port;
        ASSERT_TRUE(Open(port, c.events));
        ASSERT_TRUE(StartMonitor(port));
        ASSERT_TRUE(m_device.Send("S", kWait));
        ASSERT_TRUE(WaitForBytes(1));
        EXPECT_EQ(m_owner.MessageIds(), c.messages);
    }
}

TEST_F(SerialPortTest, SendTextIsWrittenToTheDevice) {
    CSerialPort port;
    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(StartMonitor(port));
    port.SendText("SW 01 02L");
    EXPECT_EQ(m_device.Receive(9, kWait), "SW 01 02L");
    port.SendText("SR 04 L");
    EXPECT_EQ(m_device.Receive(7, kWait), "SR 04 L");
}

TEST_F(SerialPortTest, AWriteTheDeviceDoesNotTakeEndsAfterItsTimeOutAndIsOnlyTraced) {
    CSerialPort port;
    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(StartMonitor(port));
    StderrCapture err;
    {
        HeldOutput held(m_device);
        const auto start = std::chrono::steady_clock::now();
        port.SendText("X");
        ASSERT_TRUE(PollUntil(
            [&] {
                return err.Text().find(
                           "WARNING: WriteFile() error.. Bytes Sent: 0; Message "
                           "Length: 1\n") != std::string::npos;
            },
            kWait));
        // 1000 ms per byte plus 1000 ms: a lower bound, which no slow machine can break.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 2000ms);
    }
    EXPECT_EQ(m_boxes.Count(), 0u);
    // The monitor goes on, and the text that timed out is not sent after all.
    port.SendText("SR 04 L");
    EXPECT_EQ(m_device.Receive(7, kWait), "SR 04 L");
    EXPECT_EQ(m_device.Receive(1, kQuiet), "");
}

TEST_F(SerialPortTest, ClosingEndsAWriteTheDeviceDoesNotTake) {
    // Without EV_RXCHAR input stays queued until the purge that begins the write.
    CSerialPort port;
    ASSERT_TRUE(Open(port, EV_CTS));
    ASSERT_TRUE(StartMonitor(port));
    HeldOutput held(m_device);
    ASSERT_TRUE(BeginBlockedWrite(port));
    {
        Watchdog watchdog("ClosePort during a write", 10s);
        port.ClosePort();
    }
    EXPECT_TRUE(MonitorThreads().empty());
    EXPECT_FALSE(DeviceIsLocked(m_device));
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(SerialPortTest, ADeviceThatHangsUpDuringAWriteIsReportedOnceAndThenLeftAlone) {
    CSerialPort port;
    ASSERT_TRUE(Open(port, EV_CTS));
    ASSERT_TRUE(StartMonitor(port));
    HeldOutput held(m_device);
    ASSERT_TRUE(BeginBlockedWrite(port));

    m_device.Unplug();
    ASSERT_TRUE(PollUntil([&] { return m_boxes.Count() > 0; }, kWait));
    EXPECT_EQ(m_boxes.Boxes().front().text,
              "WARNING:  WriteFile() Failed with the following error: \n"
              "Input/output error (write: EIO)\nPort: 1\n");
    // A device still taken for present would fail the next wait, and the next write, again.
    PollUntil([] { return false; }, kQuiet);
    port.SendText("SR 04 L");
    PollUntil([] { return false; }, kQuiet);
    EXPECT_EQ(m_boxes.Count(), 1u);
    {
        Watchdog watchdog("ClosePort after the device hung up during a write");
        port.ClosePort();
    }
    EXPECT_TRUE(MonitorThreads().empty());
}

TEST_F(SerialPortTest, InputNotYetReadIsDroppedBeforeAWrite) {
    // Without EV_RXCHAR the monitor reads nothing, so the input waits until the write.
    CSerialPort port;
    ASSERT_TRUE(Open(port, EV_CTS));
    ASSERT_TRUE(StartMonitor(port));
    ASSERT_TRUE(m_device.Send("S0901L", kWait));
    ASSERT_TRUE(WaitForQueued(6));

    port.SendText("SR 04 L");
    EXPECT_EQ(m_device.Receive(7, kWait), "SR 04 L");
    EXPECT_EQ(m_device.QueuedForPort(), 0);
    EXPECT_TRUE(m_owner.messages.empty());
}

TEST_F(SerialPortTest, InputQueuedBeforeTheMonitorStartsIsDropped) {
    CSerialPort port;
    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(m_device.Send("stale", kWait));
    ASSERT_TRUE(WaitForQueued(5));

    ASSERT_TRUE(port.StartMonitor());
    ASSERT_TRUE(WaitForQueued(0));
    ASSERT_TRUE(m_device.Send("S0901L", kWait));
    ASSERT_TRUE(WaitForBytes(6));
    EXPECT_EQ(m_owner.ReceivedBytes(), "S0901L");
}

// Texts the monitor cannot take yet: before it runs, and while it waits for this thread to take
// a delivery, which is when the window handles its clicks.
TEST_F(SerialPortTest, TextsWaitingForTheMonitorAreAllWrittenInOrder) {
    for (const bool delivering : {false, true}) {
        SCOPED_TRACE(delivering ? "while a delivery waits" : "before the monitor starts");
        CSerialPort port;
        ASSERT_TRUE(Open(port));
        if (delivering) {
            ASSERT_TRUE(StartMonitor(port));
            ASSERT_TRUE(m_device.Send("S", kWait));
            ASSERT_TRUE(WaitForQueued(0, Serve::Nothing));
        }
        port.SendText("SW 00 01L");
        port.SendText("SW 01 02L");
        port.SendText("SR 04 L");
        if (!delivering) {
            ASSERT_TRUE(StartMonitor(port));
        }
        EXPECT_EQ(m_device.Receive(25, kWait), "SW 00 01LSW 01 02LSR 04 L");
        EXPECT_EQ(m_device.Receive(1, kQuiet), "");
    }
}

TEST_F(SerialPortTest, ATextForAFullBufferIsRefusedAndReported) {
    CSerialPort port;
    ASSERT_TRUE(Open(port, kLinkEvents, 24));
    {
        StderrCapture err;
        port.SendText("SW 00 01L");
        port.SendText("SW 01 02L");
        EXPECT_EQ(err.Text(), "");
        port.SendText("SR 04 L");
        EXPECT_NE(err.Text().find("Assertion failed: queued + copied < m_nSendBufferSize"),
                  std::string::npos);
    }
    ASSERT_TRUE(StartMonitor(port));
    EXPECT_EQ(m_device.Receive(18, kWait), "SW 00 01LSW 01 02L");
    EXPECT_EQ(m_device.Receive(1, kQuiet), "");
    // What the monitor has taken makes room again.
    port.SendText("SR 04 L");
    EXPECT_EQ(m_device.Receive(7, kWait), "SR 04 L");
}

TEST_F(SerialPortTest, ATextLongerThanTheBufferIsCutAndReported) {
    CSerialPort port;
    ASSERT_TRUE(Open(port, kLinkEvents, 8));
    {
        StderrCapture err;
        port.SendText("0123456789");
        EXPECT_NE(err.Text().find("Assertion failed: length < m_nSendBufferSize"),
                  std::string::npos);
    }
    ASSERT_TRUE(StartMonitor(port));
    EXPECT_EQ(m_device.Receive(7, kWait), "0123456");
    EXPECT_EQ(m_device.Receive(1, kQuiet), "");
}

TEST_F(SerialPortTest, SendTextWithoutAPortIsRefused) {
    {
        CSerialPort never;
        StderrCapture err;
        never.SendText("SR 04 L");
        EXPECT_NE(err.Text().find("Assertion failed: m_hComm != 0"), std::string::npos);
    }
    CSerialPort closed;
    ASSERT_TRUE(Open(closed));
    ASSERT_TRUE(StartMonitor(closed));
    closed.ClosePort();
    EXPECT_FALSE(DeviceIsLocked(m_device));
    StderrCapture err;
    closed.SendText("SR 04 L");
    EXPECT_NE(err.Text().find("Assertion failed: m_hComm != 0"), std::string::npos);
}

TEST_F(SerialPortTest, AFailedOpenStartsNothingAndALaterOpenWorks) {
    setenv("KORVEX_COM2", "/nonexistent/ttyKORVEX", 1);
    CSerialPort port;
    {
        const serial::OpenResult opened = Open(port, kLinkEvents, 512, 2);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.Reason(),
                  "/nonexistent/ttyKORVEX: No such file or directory (open: ENOENT)");
    }
    EXPECT_TRUE(MonitorThreads().empty());
    {
        // The text is taken, but no monitor runs to write it.
        StderrCapture err;
        port.SendText("SW 00 01L");
        EXPECT_EQ(err.Text().find("Assertion failed"), std::string::npos);
    }
    {
        Watchdog watchdog("InitialisePort after a failed open");
        ASSERT_TRUE(Open(port));
    }
    ASSERT_TRUE(StartMonitor(port));
    port.SendText("SR 04 L");
    EXPECT_EQ(m_device.Receive(7, kWait), "SR 04 L");
    EXPECT_EQ(m_device.Receive(1, kQuiet), "");
}

TEST_F(SerialPortTest, BadArgumentsAreReportedWithTheirExpression) {
    CSerialPort port;
    {
        StderrCapture err;
        const serial::OpenResult opened =
            port.InitialisePort(&m_portOwner, 0, 115200, 'N', 8, 1, kLinkEvents, 512);
        EXPECT_FALSE(opened);
        EXPECT_NE(err.Text().find("Assertion failed: portnr > 0 && portnr < MaxSerialPortNum+1"),
                  std::string::npos);
        EXPECT_EQ(opened.Reason(), "COM0: no device (set KORVEX_COM0 to its path)");
    }
    {
        StderrCapture err;
        EXPECT_TRUE(port.InitialisePort(nullptr, 1, 115200, 'N', 8, 1, kLinkEvents, 512));
        EXPECT_NE(err.Text().find("Assertion failed: pPortOwner != NULL"), std::string::npos);
    }
    // Bytes for a port without an owner are read and dropped.
    port.SuspendMonitor();
    ASSERT_TRUE(StartMonitor(port));
    ASSERT_TRUE(m_device.Send("S0901L", kWait));
    ASSERT_TRUE(WaitForQueued(6));
    port.ResumeMonitor();
    EXPECT_TRUE(WaitForQueued(0));
    port.SendText("SR 04 L");
    EXPECT_EQ(m_device.Receive(7, kWait), "SR 04 L");
}

TEST_F(SerialPortTest, ReinitialisingWhileMonitoredEndsTheThreadAndClosesTheOldDevice) {
    PseudoTerminal other;
    ASSERT_TRUE(other.IsOpen());
    setenv("KORVEX_COM2", other.Path().c_str(), 1);
    CSerialPort port;
    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(StartMonitor(port));
    ASSERT_EQ(MonitorThreads().size(), 1u);
    {
        StderrCapture err;
        ASSERT_TRUE(Open(port, kLinkEvents, 512, 2));
        EXPECT_NE(err.Text().find("Thread ended\n"), std::string::npos);
    }
    EXPECT_TRUE(MonitorThreads().empty());
    EXPECT_FALSE(DeviceIsLocked(m_device));

    ASSERT_TRUE(StartMonitor(port, &other));
    ASSERT_TRUE(m_device.Send("X", kWait));
    ASSERT_TRUE(other.Send("S0901L", kWait));
    ASSERT_TRUE(WaitForBytes(6));
    EXPECT_EQ(m_owner.ReceivedBytes(), "S0901L");
    EXPECT_EQ(m_owner.messages.back().lParam, 2);
}

TEST_F(SerialPortTest, ASecondPortOnTheSameDeviceIsRefused) {
    CSerialPort first;
    ASSERT_TRUE(Open(first));
    // The lock holds even for root, whom the terminal's exclusive mode does not stop.
    EXPECT_TRUE(DeviceIsLocked(m_device));
    CSerialPort second;
    {
        const serial::OpenResult opened = Open(second);
        EXPECT_FALSE(opened);
        const std::string why = geteuid() == 0 ? "(flock: EAGAIN)" : "(open: EBUSY)";
        EXPECT_EQ(opened.Reason().rfind(m_device.Path() + ": ", 0), 0u) << opened.Reason();
        EXPECT_NE(opened.Reason().find(why + "; the port is in use by another program"),
                  std::string::npos);
    }
    first.ClosePort();
    EXPECT_TRUE(Open(second));
}

TEST(SerialPortLifetime, DestroyingANeverInitialisedPortEndsAtOnce) {
    StderrCapture err;
    {
        Watchdog watchdog("destroying a port that was never initialised");
        CSerialPort port;
    }
    EXPECT_EQ(err.Text(), "Thread ended\n");
}

TEST_F(SerialPortTest, AVanishedDeviceIsReportedOnceAndThenLeftAlone) {
    CSerialPort port;
    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(StartMonitor(port));
    ASSERT_TRUE(m_device.Send("S", kWait));
    ASSERT_TRUE(WaitForBytes(1));

    m_device.Unplug();
    ASSERT_TRUE(PollUntil([&] { return m_boxes.Count() > 0; }, kWait));
    const fw::MessageBoxRequest box = m_boxes.Boxes().front();
    // The master's close marks the terminal as hung up before it ends the terminal's open
    // files: the monitor meets the hang-up in its wait or, once those have ended, as the end
    // of file of its read.
    EXPECT_THAT(box.text,
                testing::AnyOf("WARNING:  ReadFile() Failed with the following error: \n"
                               "Device disconnected (read: end of file)\nPort: 1\n",
                               "WARNING:  WaitCommEvent() Failed with the following error: \n"
                               "Device disconnected (poll: POLLHUP)\nPort: 1\n"));
    EXPECT_EQ(box.caption, "Application Error");
    EXPECT_EQ(box.flags, fw::kMbIconStop);
    EXPECT_FALSE(box.owned);

    // Left alone: the monitor goes back to sleep in its wait and does not wake while nothing is
    // asked of it. A monitor that kept polling the hung-up device would run all the time.
    const std::vector<pid_t> monitor = MonitorThreads();
    ASSERT_EQ(monitor.size(), 1u);
    const pid_t thread = monitor.front();
    ASSERT_TRUE(PollUntil([&] { return SleepsInPoll(thread); }, kWait));
    const std::chrono::nanoseconds asleep = ThreadRunTime(thread);
    ASSERT_GE(asleep.count(), 0);
    PollUntil([] { return false; }, kQuiet);
    EXPECT_EQ(ThreadRunTime(thread), asleep);

    // A text wakes it once more; it finds no device to write to and shows no second box.
    port.SendText("SR 04 L");
    ASSERT_TRUE(
        PollUntil([&] { return ThreadRunTime(thread) != asleep && SleepsInPoll(thread); }, kWait));
    EXPECT_EQ(m_boxes.Count(), 1u);
    {
        Watchdog watchdog("ClosePort after the device vanished");
        port.ClosePort();
    }
    EXPECT_TRUE(MonitorThreads().empty());

    PseudoTerminal back;
    ASSERT_TRUE(back.IsOpen());
    setenv("KORVEX_COM1", back.Path().c_str(), 1);
    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(StartMonitor(port, &back));
    ASSERT_TRUE(back.Send("0901L", kWait));
    ASSERT_TRUE(WaitForBytes(6));
    EXPECT_EQ(m_owner.ReceivedBytes(), "S0901L");
    port.SendText("SR 04 L");
    EXPECT_EQ(back.Receive(7, kWait), "SR 04 L");
    EXPECT_EQ(m_boxes.Count(), 1u);
}

TEST_F(SerialPortTest, ClosingWhileADeliveryWaitsForTheUiThreadDoesNotDeadlock) {
    CSerialPort port;
    ASSERT_TRUE(Open(port));
    port.SuspendMonitor();
    ASSERT_TRUE(StartMonitor(port));

    // Suspended: the bytes stay queued until the monitor is resumed.
    ASSERT_TRUE(m_device.Send("S0901L", kWait));
    ASSERT_TRUE(WaitForQueued(6));
    PollUntil([] { return false; }, kQuiet);
    EXPECT_EQ(m_device.QueuedForPort(), 6);
    EXPECT_TRUE(m_owner.messages.empty());
    port.ResumeMonitor();
    // The monitor has taken them and now waits for this thread to deliver them.
    ASSERT_TRUE(WaitForQueued(0, Serve::Nothing));
    EXPECT_TRUE(m_owner.messages.empty());
    {
        Watchdog watchdog("ClosePort with a delivery waiting");
        port.ClosePort();
    }
    EXPECT_EQ(m_owner.ReceivedBytes(), "S0901L");
    EXPECT_TRUE(MonitorThreads().empty());
}

}  // namespace
