// How a step of any device kind fails: the system call (or setting) that failed, with the errno
// captured right at that call, or a condition without an errno. Nothing reads errno back later.
#pragma once

#include <string>

namespace serial {

struct DeviceError {
    const char* call = nullptr;  // the failing system call or setting; nullptr: no failure
    int code = 0;                // errno captured at that call; 0 when no errno describes it
    const char* what = nullptr;  // what went wrong when code is 0
    std::string detail;          // and the condition met, e.g. "end of file" or "POLLHUP"

    explicit operator bool() const { return call != nullptr; }
};

// The condition without an errno that means the device has gone; IsDeviceGone knows it.
extern const char kDisconnected[];
// A device server that accepted and closed at once, having said why: the line is in use, or
// not yet given up by the client before.
extern const char kClosedByServer[];

inline DeviceError Failed(const char* call, int code) {
    return {call, code, nullptr, {}};
}

inline DeviceError Condition(const char* call, const char* what, std::string detail) {
    return {call, 0, what, std::move(detail)};
}

// "Input/output error (read: EIO)", or "Device disconnected (read: end of file)".
std::string DescribeError(const DeviceError& error);
// The reason an open failed, with a hint at what the operator can do about it.
std::string DescribeOpenError(const DeviceError& error);
// The device has gone (unplugged, hung up, connection closed or reset): it will fail every call
// from now on.
bool IsDeviceGone(const DeviceError& error);
// A device server refused the connection (kClosedByServer); it may take it a moment later.
bool IsServerRefusal(const DeviceError& error);

}  // namespace serial
