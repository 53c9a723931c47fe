// Which device a port number stands for. COMn is the path in the environment variable
// KORVEX_COMn when that is set, else the n-th serial device present, in a fixed order of device
// families; each family in numeric order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace serial {

// The port list offers COM1 to COM24.
inline constexpr unsigned kComPortCount = 24;

// n for "COMn" (any case) with n from 1 to kComPortCount; 0 for any other name.
unsigned ComPortNumber(std::string_view name);
// Why `name` can stand for no device, before anything is opened: a COM number out of range or a
// malformed address (serial/PortUrl.h); "" for a name worth opening.
std::string CheckPortName(std::string_view name);

// What /dev and sysfs tell about one terminal device.
struct TtyCandidate {
    std::string name;       // the name under /dev, e.g. "ttyUSB0"
    std::string subsystem;  // the subsystem of the device behind it; "" when there is none
    int portType = -1;      // the serial core's port type; 0 is "unknown", -1 not reported
};

// The paths of the candidates that are serial ports, in port-number order: /dev/ttyUSB*,
// /dev/ttyACM*, /dev/ttyAMA*, /dev/rfcomm*, then the /dev/ttyS* with hardware behind them.
std::vector<std::string> OrderPortDevices(const std::vector<TtyCandidate>& candidates);

// The device path of port portnr (1 for COM1), or "" when there is none.
std::string ResolvePortPath(unsigned portnr);
// For the port list's tooltips: the path of each port 1..count, or "no device".
std::vector<std::string> DescribePorts(unsigned count);

}  // namespace serial
