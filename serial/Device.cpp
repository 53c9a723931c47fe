/*
 * Opens the device a port name stands for by parsing the name and handing its parts to the opener
 * of that kind, and holds the result in CommHandle. A malformed name is reported before any device
 * is touched.
 */
#include "serial/Device.h"

#include "serial/DeviceSteps.h"
#include "serial/PortUrl.h"

namespace serial {

DeviceError OpenDevice(const std::string& name, std::unique_ptr<Device>& device) {
    PortUrl url;
    if (std::string why = ParsePortUrl(name, url); !why.empty())
        return Condition("port name", "Malformed port name", std::move(why));
    switch (url.kind) {
        case PortUrl::Kind::kTcp:
            return OpenTcp(url.host, url.port, device);
        case PortUrl::Kind::kRfc2217:
            return OpenRfc2217(url.host, url.port, device);
        case PortUrl::Kind::kPath:
            break;
    }
    return OpenTty(url.path, device);
}

void CommHandle::Take(std::unique_ptr<Device> device) {
    Close();
    // Set after Close(), which resets the flag, and before the move, which empties the pointer
    // being tested.
    m_bFailed = device == nullptr;
    m_device = std::move(device);
}

void CommHandle::Close() {
    m_device.reset();
    m_bFailed = false;
}

}  // namespace serial
