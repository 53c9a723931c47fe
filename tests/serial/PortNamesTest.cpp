// Port numbers to device paths, without any device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "serial/PortNames.h"

namespace {

using serial::TtyCandidate;

struct OrderCase {
    const char* name;
    std::vector<TtyCandidate> candidates;
    std::vector<std::string> paths;
};

// The position in the result decides the port number. Numbers are compared as numbers: ttyUSB10
// follows ttyUSB2, although as text it would come first. Among the ttyS rows, "platform", an empty
// second field or a third field of 0 drops the device, while "pci" with -1 stays; ttyAMA1 has both
// "platform" and 0 and is still kept. A name needs a number after its family, so "ttyUSB" and
// "ttyUSBa" are left out.
const OrderCase kOrderCases[] = {
    {"families in a fixed order",
     {{"ttyS1", "pnp", 4},
      {"rfcomm0", "bluetooth", -1},
      {"ttyAMA0", "amba", 3},
      {"ttyACM0", "usb", -1},
      {"ttyUSB0", "usb-serial", -1}},
     {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyAMA0", "/dev/rfcomm0", "/dev/ttyS1"}},
    {"numeric order within a family",
     {{"ttyUSB10", "usb-serial", -1},
      {"ttyUSB2", "usb-serial", -1},
      {"ttyACM1", "usb", -1},
      {"ttyUSB1", "usb-serial", -1},
      {"ttyACM0", "usb", -1}},
     {"/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyACM1"}},
    {"phantom 8250 ports are dropped",
     {{"ttyS0", "pnp", 4},
      {"ttyS1", "platform", 4},
      {"ttyS2", "pnp", 0},
      {"ttyS3", "", -1},
      {"ttyS4", "pci", -1}},
     {"/dev/ttyS0", "/dev/ttyS4"}},
    {"the filter is for ttyS only", {{"ttyAMA1", "platform", 0}}, {"/dev/ttyAMA1"}},
    {"other terminals are not serial ports",
     {{"tty0", "", -1},
      {"ttyUSB", "", -1},
      {"ttyUSBa", "", -1},
      {"ttyprintk", "", -1},
      {"console", "", -1},
      {"ptmx", "", -1}},
     {}},
    {"nothing present", {}, {}},
};

TEST(PortNames, DevicesAreNumberedInFamilyThenNumericOrder) {
    for (const OrderCase& c : kOrderCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serial::OrderPortDevices(c.candidates), c.paths);
    }
}

TEST(PortNames, TheEnvironmentNamesAPortsDevice) {
    for (const char* name : {"/dev/pts/42", "rfc2217://rack-pi:2217", "tcp://[fd00::5]:4001"}) {
        SCOPED_TRACE(name);
        // The last argument replaces the value of the round before.
        setenv("KORVEX_COM7", name, 1);
        EXPECT_EQ(serial::ResolvePortPath(7), name);
        // The list ends with the highest port asked for, so its last entry is port 7.
        EXPECT_EQ(serial::DescribePorts(7).back(), name);
    }
    // The environment belongs to the whole process, so a leftover value would reach later tests.
    unsetenv("KORVEX_COM7");
}

// Port numbers start at 1; 0 gives an empty path and an empty list, not an error.
TEST(PortNames, PortZeroHasNoDevice) {
    EXPECT_EQ(serial::ResolvePortPath(0), "");
    EXPECT_TRUE(serial::DescribePorts(0).empty());
}

}  // namespace
