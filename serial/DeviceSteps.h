// Pieces the device kinds share inside serial/: how a failed step is recorded, and the write
// loop with its time-out and abort handle.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "serial/SerialDevice.h"

namespace serial {

// One attempt to write: bytes written, or -1 with errno set.
using WriteStep = ssize_t (*)(int handle, const void* data, std::size_t length);

// Writes with `step` until all is written, timeoutMs has passed or abortHandle becomes
// readable, polling handle for room in between; `call` names the step in errors.
DeviceError WriteLoop(int handle, WriteStep step, const char* call, const char* data,
                      std::size_t length, long long timeoutMs, int abortHandle,
                      std::size_t& written);

}  // namespace serial
