// The mapping of the line settings onto termios, and the texts of device errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "serial/SerialDevice.h"

namespace {

// A terminal as a program finds it: cooked, echoing, with flow control and parity.
serial::LineState CookedState() {
    // These flags are the opposite of a raw 8N1 line, so code that sets the bits it needs without
    // clearing the old ones fails the tests.
    serial::LineState state{};
    state.c_iflag = ICRNL | IXON | IXOFF | IXANY | INPCK | ISTRIP;
    state.c_oflag = OPOST | ONLCR;
    state.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    state.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // A speed other than the switch line's 115200, so that setting or wrongly changing it shows.
    cfsetispeed(&state, B9600);
    cfsetospeed(&state, B9600);
    return state;
}

// One setting applied on its own to a cooked state. A case expects either an error text, with the
// state unchanged, or certain bits and perhaps a speed.
struct SettingCase {
    const char* name;
    std::function<serial::DeviceError(serial::LineState&)> apply;
    // With a mask of 0 the flag check compares 0 with 0, which suits the baud cases.
    tcflag_t cflagMask;
    tcflag_t cflag;     // the bits under cflagMask after a successful apply
    speed_t speed;      // 0: not checked
    const char* error;  // nullptr: the setting is supported
};

// The parity mask includes CMSPAR, the bit that turns odd and even into mark and space: M is
// PARENB | PARODD | CMSPAR, S the same without PARODD. Since the cooked state has PARODD set, "e"
// passes only if that bit is cleared. CS5 is 0 on Linux, so "data 5" likewise shows that the old
// CS7 bits are removed. Baud 0 is refused and not mapped to B0, which termios takes as a request
// to hang up.
const SettingCase kSettings[] = {
    {"baud 9600", [](auto& s) { return serial::SetBaudRate(s, 9600); }, 0, 0, B9600, nullptr},
    {"baud 115200", [](auto& s) { return serial::SetBaudRate(s, 115200); }, 0, 0, B115200, nullptr},
    {"baud 4000000", [](auto& s) { return serial::SetBaudRate(s, 4000000); }, 0, 0, B4000000,
     nullptr},
    {"baud 12345", [](auto& s) { return serial::SetBaudRate(s, 12345); }, 0, 0, 0,
     "Unsupported setting (baud: 12345)"},
    {"baud 0", [](auto& s) { return serial::SetBaudRate(s, 0); }, 0, 0, 0,
     "Unsupported setting (baud: 0)"},
    {"parity N", [](auto& s) { return serial::SetParity(s, 'N'); }, PARENB | PARODD | CMSPAR, 0, 0,
     nullptr},
    {"parity e", [](auto& s) { return serial::SetParity(s, 'e'); }, PARENB | PARODD | CMSPAR,
     PARENB, 0, nullptr},
    {"parity O", [](auto& s) { return serial::SetParity(s, 'O'); }, PARENB | PARODD | CMSPAR,
     PARENB | PARODD, 0, nullptr},
    {"parity M", [](auto& s) { return serial::SetParity(s, 'M'); }, PARENB | PARODD | CMSPAR,
     PARENB | PARODD | CMSPAR, 0, nullptr},
    {"parity S", [](auto& s) { return serial::SetParity(s, 'S'); }, PARENB | PARODD | CMSPAR,
     PARENB | CMSPAR, 0, nullptr},
    {"parity X", [](auto& s) { return serial::SetParity(s, 'X'); }, 0, 0, 0,
     "Unsupported setting (parity: X)"},
    {"data 5", [](auto& s) { return serial::SetDataBits(s, 5); }, CSIZE, CS5, 0, nullptr},
    {"data 8", [](auto& s) { return serial::SetDataBits(s, 8); }, CSIZE, CS8, 0, nullptr},
    {"data 9", [](auto& s) { return serial::SetDataBits(s, 9); }, 0, 0, 0,
     "Unsupported setting (data: 9)"},
    {"stop 1", [](auto& s) { return serial::SetStopBits(s, 1); }, CSTOPB, 0, 0, nullptr},
    {"stop 2", [](auto& s) { return serial::SetStopBits(s, 2); }, CSTOPB, CSTOPB, 0, nullptr},
    {"stop 0", [](auto& s) { return serial::SetStopBits(s, 0); }, 0, 0, 0,
     "Unsupported setting (stop: 0)"},
};

TEST(LineSettings, EachSettingMapsOntoItsTermiosBitsOrIsRefused) {
    for (const SettingCase& c : kSettings) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh cooked state, so no setting carries over into the next.
        const serial::LineState before = CookedState();
        serial::LineState state = before;
        const serial::DeviceError error = c.apply(state);
        if (c.error != nullptr) {
            EXPECT_EQ(serial::DescribeError(error), c.error);
            // A refused setting must leave the state as it was, so a caller can go on using it.
            EXPECT_EQ(state.c_cflag, before.c_cflag);
            EXPECT_EQ(cfgetospeed(&state), cfgetospeed(&before));
            continue;
        }
        // DeviceError tests true when it holds an error. Being fatal, a failure here also skips
        // the remaining cases.
        ASSERT_FALSE(error) << serial::DescribeError(error);
        EXPECT_EQ(state.c_cflag & c.cflagMask, c.cflag);
        if (c.speed != 0) {
            // termios keeps the input and output speeds separately, so both are checked.
            EXPECT_EQ(cfgetispeed(&state), c.speed);
            EXPECT_EQ(cfgetospeed(&state), c.speed);
        }
    }
}

// PARENB in c_cflag makes the line use parity, while INPCK in c_iflag makes the driver check it on
// input; SetParity has to keep the two in step. The cooked state begins with INPCK set, so "N"
// must clear it and "E" must set it again.
TEST(LineSettings, ParityCheckingFollowsParity) {
    serial::LineState state = CookedState();
    ASSERT_FALSE(serial::SetParity(state, 'N'));
    EXPECT_EQ(state.c_iflag & INPCK, 0u);
    ASSERT_FALSE(serial::SetParity(state, 'E'));
    EXPECT_EQ(state.c_iflag & INPCK, tcflag_t{INPCK});
}

TEST(LineSettings, TheSwitchLineIsRawWithoutFlowControl) {
    serial::LineState state = CookedState();
    ASSERT_FALSE(serial::BuildLineState(serial::kSwitchLine, state));
    EXPECT_EQ(cfgetospeed(&state), B115200);
    EXPECT_EQ(state.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(state.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // CLOCAL ignores the modem control lines, so a missing carrier does not matter; without CREAD
    // nothing would be received.
    EXPECT_EQ(state.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    // Any of these would change or swallow reply bytes: ICRNL turns CR into LF, ISTRIP cuts the
    // eighth bit, and IXON takes 0x11 and 0x13 as flow control.
    EXPECT_EQ(state.c_iflag & (ICRNL | IXON | IXOFF | IXANY | INPCK | ISTRIP), 0u);
    EXPECT_EQ(state.c_oflag & OPOST, 0u);
    EXPECT_EQ(state.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // A blocking read returns as soon as one byte is there and uses no timer. The cooked state has
    // 0 here, so the 1 must come from BuildLineState.
    EXPECT_EQ(state.c_cc[VMIN], 1);
    EXPECT_EQ(state.c_cc[VTIME], 0);
}

// The first setting the line cannot take is named, and the state is left as it was, even when
// the settings before it were taken.
TEST(LineSettings, AFaultySettingIsRefusedAndChangesNothing) {
    // Each row has a single bad field. The good fields differ from the cooked state, so if one
    // were applied before the refusal it would show in the checks below.
    const struct {
        serial::LineSettings settings;
        const char* error;
    } cases[] = {
        {{115200, 'N', 9, 1}, "Unsupported setting (data: 9)"},
        {{12345, 'N', 8, 1}, "Unsupported setting (baud: 12345)"},
        {{115200, 'X', 8, 1}, "Unsupported setting (parity: X)"},
        {{115200, 'N', 8, 3}, "Unsupported setting (stop: 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const serial::LineState before = CookedState();
        serial::LineState state = before;
        EXPECT_EQ(serial::DescribeError(serial::BuildLineState(c.settings, state)), c.error);
        EXPECT_EQ(state.c_cflag, before.c_cflag);
        // The local flags show whether the switch to raw mode was made before the refusal.
        EXPECT_EQ(state.c_lflag, before.c_lflag);
        EXPECT_EQ(cfgetospeed(&state), cfgetospeed(&before));
    }
}

TEST(DeviceErrors, NameTheCallAndTheErrno) {
    EXPECT_EQ(serial::DescribeError({"read", EIO, nullptr, {}}), "Input/output error (read: EIO)");
    EXPECT_EQ(serial::DescribeOpenError({"open", EACCES, nullptr, {}}),
              "Permission denied (open: EACCES); add your user to the dialout group");
    // EWOULDBLOCK and EAGAIN are the same number on Linux, so the text names EAGAIN. The hint
    // after the semicolon depends on the error: EACCES points to the group, a held lock to another
    // program, ENOTTY to the wrong kind of device.
    EXPECT_EQ(serial::DescribeOpenError({"flock", EWOULDBLOCK, nullptr, {}}),
              "Resource temporarily unavailable (flock: EAGAIN); the port is in use by another "
              "program");
    EXPECT_EQ(serial::DescribeOpenError({"ioctl(TIOCEXCL)", ENOTTY, nullptr, {}}),
              "Inappropriate ioctl for device (ioctl(TIOCEXCL): ENOTTY); it is not a serial "
              "device");
    // A default DeviceError means success and has no text.
    EXPECT_EQ(serial::DescribeError({}), "");
}

TEST(DeviceErrors, OnlyErrorsOfAVanishedDeviceMeanItHasGone) {
    EXPECT_TRUE(serial::IsDeviceGone({"write", EIO, nullptr, {}}));
    EXPECT_TRUE(serial::IsDeviceGone({"write", ENXIO, nullptr, {}}));
    EXPECT_TRUE(serial::IsDeviceGone({"write", ENODEV, nullptr, {}}));
    // EINVAL speaks of a bad request and not of a lost device, so the port must not be given up
    // for it.
    EXPECT_FALSE(serial::IsDeviceGone({"write", EINVAL, nullptr, {}}));
    EXPECT_FALSE(serial::IsDeviceGone({}));
}

}  // namespace
