/*
 * Opens a line by name: the name is checked, a COM number is replaced by its device, the device is
 * opened, configured and purged, and only then handed to the caller. A failure up to the open ends
 * the sequence, while a configuration failure is passed on separately.
 */
#include "serial/Line.h"

#include "serial/PortNames.h"

namespace serial {
namespace {

constexpr const char kNoDevice[] = "No device";

}  // namespace

std::string OpenResult::Reason() const {
    if (!error)
        return {};
    // Compared by address, which works because ResolveComPort stores this very constant.
    if (error.what == kNoDevice)
        return device + ": no device (" + error.detail + ")";
    return device + ": " + DescribeOpenError(error);
}

OpenResult ResolveComPort(unsigned portnr) {
    OpenResult result{ResolvePortPath(portnr), {}};
    if (result.device.empty()) {
        result.device = "COM" + std::to_string(portnr);
        result.error = Condition("ResolvePortPath", kNoDevice,
                                 "set KORVEX_COM" + std::to_string(portnr) + " to its path");
    }
    return result;
}

DeviceError ConfigureLine(Device& device, const LineSettings& settings, LineState& state,
                          LineStep& failed) {
    // Each step is named before it runs, so an early return leaves the right one. After success it
    // still says kWriteState, so the returned error has to be tested first.
    failed = LineStep::kReadState;
    if (DeviceError error = device.ReadLineState(state))
        return error;
    failed = LineStep::kBuildState;
    if (DeviceError error = BuildLineState(settings, state))
        return error;
    // RTS stays on for as long as the device is open; setting it is part of the line state.
    failed = LineStep::kWriteState;
    if (DeviceError error = device.WriteLineState(state))
        return error;
    return device.RaiseRts();
}

OpenResult OpenLine(const std::string& name, const LineSettings& settings,
                    std::unique_ptr<Device>& line, DeviceError& refused) {
    // Releases a line the caller still holds before opening, as exclusive use could otherwise
    // block reopening the same device.
    line.reset();
    refused = {};
    OpenResult result{name, {}};
    if (std::string why = CheckPortName(name); !why.empty()) {
        result.error = Condition("port name", "Malformed port name", std::move(why));
        return result;
    }
    // Zero means the name is no COM name and is opened as written.
    if (const unsigned portnr = ComPortNumber(name); portnr != 0) {
        result = ResolveComPort(portnr);
        if (!result)
            return result;
    }
    std::unique_ptr<Device> device;
    if ((result.error = OpenDevice(result.device, device)))
        return result;
    LineState state{};
    LineStep failed{};
    refused = ConfigureLine(*device, settings, state, failed);
    device->Purge();
    line = std::move(device);
    return result;
}

}  // namespace serial
