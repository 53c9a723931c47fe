// The terminal steps under CSerialPort (see serial/Device.h for the other kinds): exclusive open,
// line state, purge, reads, writes with a time-out, the events the monitor thread waits on, and the
// wait itself.
//
// Every step that fails says which system call failed and carries the errno captured right at
// that call, so that the error box can name both; nothing reads errno back later.
#pragma once

#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "serial/DeviceError.h"
#include "serial/LineSettings.h"
#include "serial/UniqueFd.h"

namespace serial {

// A device descriptor; an open device is always above 2.
using DeviceHandle = int;

DeviceError OpenExclusive(const std::string& path, UniqueFd& device);

// The time-out of a write to the line, in milliseconds: the multiplier per byte plus the
// constant. Reads only take bytes already queued, so they have none.
struct CommTimeouts {
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

using LineState = termios;

DeviceError ReadLineState(DeviceHandle handle, LineState& state);
// Applies settings to state: raw bytes, receiver on, modem control lines ignored, no flow
// control, and the speed and character format of settings. On failure state is unchanged.
DeviceError BuildLineState(const LineSettings& settings, LineState& state);
DeviceError WriteLineState(DeviceHandle handle, const LineState& state);

// One setting each; an unsupported value leaves state as it was and returns an error.
DeviceError SetBaudRate(LineState& state, unsigned baud);
DeviceError SetParity(LineState& state, char parity);  // N, E, O, M or S, either case
DeviceError SetDataBits(LineState& state, unsigned bits);
DeviceError SetStopBits(LineState& state, unsigned bits);
// The baud rate of state's output speed; 0 for a speed that has no rate here.
unsigned BaudRateOf(const LineState& state);

DeviceError RaiseRts(DeviceHandle handle);
// Drops everything queued in both directions.
void Purge(DeviceHandle handle);

// Reads what is queued, up to capacity; count 0 without an error means nothing was queued.
DeviceError ReadAvailable(DeviceHandle handle, std::uint8_t* buffer, std::size_t capacity,
                          std::size_t& count);
// Writes until all is written, timeoutMs has passed or abortHandle becomes readable; written
// says how much went out. Running out of time or being aborted is not an error.
DeviceError WriteWithTimeout(DeviceHandle handle, const char* data, std::size_t length,
                             long long timeoutMs, int abortHandle, std::size_t& written);

// A manual-reset event that wakes the monitor thread (an eventfd): set until reset, waitable
// together with a device.
class WakeEvent {
public:
    WakeEvent() = default;
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Replaces the event, if any, by a new one that is not set.
    DeviceError Create();
    void Set() const;
    void Reset() const;
    bool IsSet() const;
    bool Exists() const { return m_fd.Valid(); }
    int Handle() const { return m_fd.Get(); }

private:
    UniqueFd m_fd;
};

// What the monitor thread waits on, in this order: the stop event, the device, the send event.
// A negative entry is not waited on.
using WaitHandles = std::array<int, 3>;

struct Readiness {
    bool stop = false;
    bool input = false;  // the device has something to read, possibly an end of file
    bool send = false;
    DeviceError failure;  // the device reported a hang-up or an error instead of input
};

// Waits without limit until one of the handles is ready. With watchInput false the device is only
// watched for hang-ups and errors.
DeviceError WaitForAny(const WaitHandles& handles, bool watchInput, Readiness& ready);

// Names the calling thread for ps, top and debuggers.
void NameThisThread(const char* name);

}  // namespace serial
