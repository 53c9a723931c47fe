// The serial device steps on POSIX (Linux): termios, flock, eventfd and poll.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "serial/Device.h"
#include "serial/DeviceSteps.h"
#include "serial/PollWait.h"
#include "serial/SerialDevice.h"

namespace serial {
namespace {

DeviceError Unsupported(const char* setting, std::string value) {
    return Condition(setting, "Unsupported setting", std::move(value));
}

struct BaudRate {
    unsigned rate;
    speed_t speed;
};

constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// A terminal, opened for exclusive use.
class TtyDevice final : public Device {
public:
    explicit TtyDevice(UniqueFd fd) : m_fd(std::move(fd)) {}
    // The exclusive flag outlives this descriptor while anyone else still holds the terminal
    // open; clear it so that the next connect is not refused.
    ~TtyDevice() override { ::ioctl(m_fd.Get(), TIOCNXCL); }

    DeviceHandle Handle() const override { return m_fd.Get(); }
    DeviceError ReadLineState(LineState& state) override {
        return serial::ReadLineState(m_fd.Get(), state);
    }
    DeviceError WriteLineState(const LineState& state) override {
        return serial::WriteLineState(m_fd.Get(), state);
    }
    DeviceError RaiseRts() override { return serial::RaiseRts(m_fd.Get()); }
    void Purge() override { serial::Purge(m_fd.Get()); }
    DeviceError Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) override {
        return ReadAvailable(m_fd.Get(), buffer, capacity, count);
    }
    DeviceError Write(const char* data, std::size_t length, long long timeoutMs, int abortHandle,
                      std::size_t& written) override {
        return WriteWithTimeout(m_fd.Get(), data, length, timeoutMs, abortHandle, written);
    }

private:
    UniqueFd m_fd;
};

}  // namespace

DeviceError OpenExclusive(const std::string& path, UniqueFd& device) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid())
        return Failed("open", errno);
    // The port object keeps 0 for "no device", and a device on 1 or 2 would receive whatever
    // the program prints: move it out of the standard descriptors' way.
    if (fd.Get() <= 2) {
        UniqueFd moved(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 3));
        if (!moved.Valid())
            return Failed("fcntl(F_DUPFD_CLOEXEC)", errno);
        fd = std::move(moved);
    }
    // TIOCEXCL keeps other openers out, but not root, and only from the moment it is set;
    // flock also holds against root and closes that window for programs that take it too.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return Failed("flock", errno);
    if (::ioctl(fd.Get(), TIOCEXCL) != 0)
        return Failed("ioctl(TIOCEXCL)", errno);
    device = std::move(fd);
    return {};
}

DeviceError OpenTty(const std::string& path, std::unique_ptr<Device>& device) {
    UniqueFd fd;
    if (DeviceError error = OpenExclusive(path, fd))
        return error;
    device = std::make_unique<TtyDevice>(std::move(fd));
    return {};
}

DeviceError ReadLineState(DeviceHandle handle, LineState& state) {
    if (::tcgetattr(handle, &state) != 0)
        return Failed("tcgetattr", errno);
    return {};
}

DeviceError WriteLineState(DeviceHandle handle, const LineState& state) {
    if (::tcsetattr(handle, TCSANOW, &state) != 0)
        return Failed("tcsetattr", errno);
    return {};
}

DeviceError SetBaudRate(LineState& state, unsigned baud) {
    for (const BaudRate& entry : kBaudRates) {
        if (entry.rate != baud)
            continue;
        LineState changed = state;
        if (::cfsetispeed(&changed, entry.speed) != 0)
            return Failed("cfsetispeed", errno);
        if (::cfsetospeed(&changed, entry.speed) != 0)
            return Failed("cfsetospeed", errno);
        state = changed;
        return {};
    }
    return Unsupported("baud", std::to_string(baud));
}

unsigned BaudRateOf(const LineState& state) {
    const speed_t speed = ::cfgetospeed(&state);
    for (const BaudRate& entry : kBaudRates) {
        if (entry.speed == speed)
            return entry.rate;
    }
    return 0;
}

DeviceError SetParity(LineState& state, char parity) {
    tcflag_t bits = 0;
    switch (parity) {
        case 'N':
        case 'n':
            break;
        case 'E':
        case 'e':
            bits = PARENB;
            break;
        case 'O':
        case 'o':
            bits = PARENB | PARODD;
            break;
        case 'M':
        case 'm':
            bits = PARENB | PARODD | CMSPAR;
            break;
        case 'S':
        case 's':
            bits = PARENB | CMSPAR;
            break;
        default:
            return Unsupported("parity", std::string(1, parity));
    }
    state.c_cflag = (state.c_cflag & ~(PARENB | PARODD | CMSPAR)) | bits;
    if (bits != 0)
        state.c_iflag |= INPCK;
    else
        state.c_iflag &= ~INPCK;
    return {};
}

DeviceError SetDataBits(LineState& state, unsigned bits) {
    tcflag_t size = 0;
    switch (bits) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return Unsupported("data", std::to_string(bits));
    }
    state.c_cflag = (state.c_cflag & ~CSIZE) | size;
    return {};
}

DeviceError SetStopBits(LineState& state, unsigned bits) {
    if (bits == 1)
        state.c_cflag &= ~CSTOPB;
    else if (bits == 2)
        state.c_cflag |= CSTOPB;
    else
        return Unsupported("stop", std::to_string(bits));
    return {};
}

DeviceError BuildLineState(const LineSettings& settings, LineState& state) {
    LineState built = state;
    ::cfmakeraw(&built);
    built.c_cflag |= CLOCAL | CREAD;
    built.c_cflag &= ~CRTSCTS;
    built.c_iflag &= ~(IXON | IXOFF | IXANY);
    DeviceError error = SetBaudRate(built, settings.baud);
    if (!error)
        error = SetParity(built, settings.parity);
    if (!error)
        error = SetDataBits(built, settings.dataBits);
    if (!error)
        error = SetStopBits(built, settings.stopBits);
    if (!error)
        state = built;
    return error;
}

DeviceError RaiseRts(DeviceHandle handle) {
    const int bits = TIOCM_RTS;
    if (::ioctl(handle, TIOCMBIS, &bits) == 0)
        return {};
    const int code = errno;
    // Pseudo-terminals and some USB bridges have no modem lines: there is no RTS to raise, and
    // the line works without it.
    if (code == ENOTTY || code == EINVAL)
        return {};
    return Failed("ioctl(TIOCMBIS)", code);
}

void Purge(DeviceHandle handle) {
    // A purge that fails leaves at most stale bytes behind; a device that has gone is reported by
    // the read or write that follows.
    ::tcflush(handle, TCIOFLUSH);
}

DeviceError ReadAvailable(DeviceHandle handle, std::uint8_t* buffer, std::size_t capacity,
                          std::size_t& count) {
    count = 0;
    for (;;) {
        const ssize_t n = ::read(handle, buffer, capacity);
        if (n > 0) {
            count = static_cast<std::size_t>(n);
            return {};
        }
        // Readiness followed by nothing: a terminal that has been hung up (unplugged adapter,
        // closed pseudo-terminal master) reads as end of file.
        if (n == 0)
            return Condition("read", kDisconnected, "end of file");
        const int code = errno;
        if (code == EINTR)
            continue;
        if (code == EAGAIN)
            return {};
        return Failed("read", code);
    }
}

DeviceError WriteWithTimeout(DeviceHandle handle, const char* data, std::size_t length,
                             long long timeoutMs, int abortHandle, std::size_t& written) {
    return WriteLoop(handle, ::write, "write", data, length, timeoutMs, abortHandle, written);
}

DeviceError WriteLoop(int handle, WriteStep step, const char* call, const char* data,
                      std::size_t length, long long timeoutMs, int abortHandle,
                      std::size_t& written) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const char* hangup = nullptr;
    written = 0;
    while (written < length) {
        const ssize_t n = step(handle, data + written, length - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0) {
            const int code = errno;
            if (code == EINTR)
                continue;
            if (code != EAGAIN)
                return Failed(call, code);
        }
        // Poll said the device hung up, yet the write still would block: it never will go out.
        if (hangup != nullptr)
            return Condition("poll", kDisconnected, hangup);

        if (Clock::now() >= deadline)
            return {};
        pollfd fds[2] = {{handle, POLLOUT, 0}, {abortHandle, POLLIN, 0}};
        int ready = 0;
        if (DeviceError error = PollUntil(fds, deadline, ready))
            return error;
        if (fds[1].revents != 0)
            return {};
        if (fds[0].revents & POLLNVAL)
            return Condition("poll", kDisconnected, "POLLNVAL");
        if (fds[0].revents & POLLHUP)
            hangup = "POLLHUP";
        else if (fds[0].revents & POLLERR)
            hangup = "POLLERR";
    }
    return {};
}

DeviceError WakeEvent::Create() {
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd.Valid())
        return Failed("eventfd", errno);
    m_fd = std::move(fd);
    return {};
}

// An eventfd stays readable while its counter is above zero: set is "add one", reset is "read
// the counter back to zero". Neither can fail on a valid descriptor short of a counter overflow.
void WakeEvent::Set() const {
    const std::uint64_t one = 1;
    if (m_fd.Valid()) {
        const ssize_t written = ::write(m_fd.Get(), &one, sizeof one);
        static_cast<void>(written);
    }
}

void WakeEvent::Reset() const {
    std::uint64_t count = 0;
    if (m_fd.Valid()) {
        const ssize_t read = ::read(m_fd.Get(), &count, sizeof count);
        static_cast<void>(read);
    }
}

bool WakeEvent::IsSet() const {
    pollfd fd = {m_fd.Get(), POLLIN, 0};
    return m_fd.Valid() && ::poll(&fd, 1, 0) > 0;
}

DeviceError WaitForAny(const WaitHandles& handles, bool watchInput, Readiness& ready) {
    pollfd fds[3] = {
        {handles[0], POLLIN, 0},
        {handles[1], static_cast<short>(watchInput ? POLLIN : 0), 0},
        {handles[2], POLLIN, 0},
    };
    int polled = 0;
    if (DeviceError error = PollUntil(fds, kNoDeadline, polled))
        return error;
    ready = {};
    ready.stop = fds[0].revents != 0;
    ready.input = (fds[1].revents & POLLIN) != 0;
    ready.send = fds[2].revents != 0;
    if (fds[1].revents & POLLNVAL)
        ready.failure = Condition("poll", kDisconnected, "POLLNVAL");
    else if (fds[1].revents & POLLHUP)
        ready.failure = Condition("poll", kDisconnected, "POLLHUP");
    else if (fds[1].revents & POLLERR)
        ready.failure = Condition("poll", "Device error", "POLLERR");
    return {};
}

void NameThisThread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

}  // namespace serial
