/*
 * Puts device failures into words and sorts them for callers deciding how to go on. A nonzero code
 * is judged by its errno; otherwise the what pointer identifies the condition, and an error
 * without a call counts as success.
 */
#include "serial/DeviceError.h"

#include <cerrno>
#include <cstring>

namespace serial {
namespace {

const char* ErrnoName(int code) {
    // The lookup returns null for a code it does not know, and a null pointer must not reach the
    // string concatenation below.
    const char* name = strerrorname_np(code);
    return name != nullptr ? name : "unknown errno";
}

}  // namespace

// These are recognised by address, not by text: an error must carry the constant itself, since an
// equal string elsewhere would not match.
const char kDisconnected[] = "Device disconnected";
const char kClosedByServer[] = "Closed by the server";

std::string DescribeError(const DeviceError& error) {
    if (!error)
        return {};
    // With call "open" and code ENOENT this reads "No such file or directory (open: ENOENT)".
    if (error.code != 0)
        return std::string(std::strerror(error.code)) + " (" + error.call + ": " +
               ErrnoName(error.code) + ")";
    return std::string(error.what) + " (" + error.call + ": " + error.detail + ")";
}

std::string DescribeOpenError(const DeviceError& error) {
    std::string text = DescribeError(error);
    // The hints depend on the errno alone, so a condition without one gets its plain description.
    if (error.code == EACCES || error.code == EPERM)
        text += "; add your user to the dialout group";
    else if (error.code == EBUSY || error.code == EWOULDBLOCK)
        text += "; the port is in use by another program";
    else if (error.code == ECONNREFUSED)
        text += "; is the device server running, and is it the right port?";
    else if (error.code == ETIMEDOUT)
        text += "; the device server did not answer";
    else if (error.code == ENOTTY)
        text += "; it is not a serial device";
    return text;
}

bool IsDeviceGone(const DeviceError& error) {
    if (!error)
        return false;
    if (error.code == 0)
        return error.what == kDisconnected;
    switch (error.code) {
        case EIO:
        case ENXIO:
        case ENODEV:
        case EBADF:
        // A connection to a device server that was reset, broken or given up by keep-alive.
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
        case ETIMEDOUT:
        case ENOTCONN:
        case EHOSTUNREACH:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

bool IsServerRefusal(const DeviceError& error) {
    return error && error.code == 0 && error.what == kClosedByServer;
}

}  // namespace serial
