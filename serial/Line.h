// A line to the switch opened by its name and set up: the portable steps over the device kinds
// of serial/Device.h. "COMn" is a thin layer over the other names: it stands for a path or an
// address (serial/PortNames.h), which is then opened like any other.
#pragma once

#include <memory>
#include <string>

#include "serial/Device.h"
#include "serial/DeviceError.h"
#include "serial/LineSettings.h"

namespace serial {

// How an open went: the device the name stands for, and why the open failed, if it did.
struct OpenResult {
    std::string device;  // a path or an address, or "COMn" when no device stands for the port
    DeviceError error;   // the failure, captured where it happened; empty on success

    explicit operator bool() const { return !error; }
    // "/dev/ttyUSB0: Permission denied (open: EACCES); add your user to the dialout group".
    std::string Reason() const;
};

// The device that COM<portnr> stands for now, or the error that none does.
OpenResult ResolveComPort(unsigned portnr);

// The steps of setting a line up, in order; the first that fails ends it.
enum class LineStep { kReadState, kBuildState, kWriteState };

// Reads the device's line state into `state`, applies `settings` and writes it back with RTS
// raised. On failure `failed` names the step.
DeviceError ConfigureLine(Device& device, const LineSettings& settings, LineState& state,
                          LineStep& failed);

// Opens the port `name` stands for ("COMn", a path, tcp://HOST:PORT or rfc2217://HOST:PORT) for
// exclusive use, sets its line up and purges it. On failure `line` stays empty. A setting the
// device refuses leaves the line open and is reported in `refused`: it may still work.
OpenResult OpenLine(const std::string& name, const LineSettings& settings,
                    std::unique_ptr<Device>& line, DeviceError& refused);

}  // namespace serial
