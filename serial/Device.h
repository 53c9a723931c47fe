// The device behind a port, whatever its kind: a terminal (SerialDeviceUnix.cpp), a raw TCP
// connection to a serial device server (TcpDevice.cpp) or an RFC 2217 connection
// (Rfc2217Device.cpp). The port polls Handle() and goes through these steps only, so every kind
// behaves the same toward the owner; each step fails with the shared DeviceError vocabulary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/SerialDevice.h"

namespace serial {

class Device {
public:
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    // Gives exclusive use up and closes the device.
    virtual ~Device() = default;

    // What the monitor thread polls for input and hang-ups.
    virtual DeviceHandle Handle() const = 0;

    virtual DeviceError ReadLineState(LineState& state) = 0;
    // Applies the speed, character size, parity, stop bits and flow control of state.
    virtual DeviceError WriteLineState(const LineState& state) = 0;
    virtual DeviceError RaiseRts() = 0;
    // Drops everything queued in both directions.
    virtual void Purge() = 0;
    // Reads what is queued, up to capacity, and returns the data bytes only; count 0 without an
    // error means no data was queued.
    virtual DeviceError Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) = 0;
    // As WriteWithTimeout: until all is written, timeoutMs has passed or abortHandle is readable.
    // Bytes of the device's own that wait (see DeferOwnOutput) go first: no data is written
    // before they are all out. A write of no data writes only those.
    virtual DeviceError Write(const char* data, std::size_t length, long long timeoutMs,
                              int abortHandle, std::size_t& written) = 0;

    // Some kinds send bytes of their own as well: an RFC 2217 device answers the server's
    // negotiation while it reads. By default such an answer is written at once, waiting for
    // room as long as an open may take. For an owner that must never wait (an event loop),
    // DeferOwnOutput makes every later Read and Write return at once instead; what the device
    // could not send then waits in it while HasOwnOutput() holds, and goes out with the next
    // Write, which the owner makes (with no data, if it has none) once Handle() is writable.
    virtual void DeferOwnOutput() {}
    virtual bool HasOwnOutput() const { return false; }
};

// Opens the device a port name stands for (see serial/PortUrl.h) for exclusive use. A
// malformed name fails like a device that is not there.
DeviceError OpenDevice(const std::string& name, std::unique_ptr<Device>& device);

// The kinds, for OpenDevice.
DeviceError OpenTty(const std::string& path, std::unique_ptr<Device>& device);
DeviceError OpenTcp(const std::string& host, std::uint16_t port, std::unique_ptr<Device>& device);
DeviceError OpenRfc2217(const std::string& host, std::uint16_t port,
                        std::unique_ptr<Device>& device);

// The device of a port. It owns the open device and reads 0 when there is none (never opened,
// or closed) and -1 after an open failed, which is how the port tells the two apart.
class CommHandle {
public:
    CommHandle() = default;
    CommHandle(const CommHandle&) = delete;
    CommHandle& operator=(const CommHandle&) = delete;
    ~CommHandle() { Close(); }

    // Closes the device held, if any, and takes `device` (or the failed state for none).
    void Take(std::unique_ptr<Device> device);
    void Close();

    DeviceHandle Get() const { return m_device ? m_device->Handle() : (m_bFailed ? -1 : 0); }
    bool IsOpen() const { return m_device != nullptr; }
    bool operator==(DeviceHandle value) const { return Get() == value; }
    // The open device; only while IsOpen().
    Device* operator->() const { return m_device.get(); }
    Device& operator*() const { return *m_device; }

private:
    std::unique_ptr<Device> m_device;
    bool m_bFailed = false;
};

}  // namespace serial
