/*
 * Holds both ends of a pseudo-terminal so that a test can act as the device. Send and Receive work
 * on the non-blocking device end in short polls until they finish or a deadline passes. Between
 * polls they run the pending UI jobs, because the port's monitor may be waiting for this very
 * thread to take a delivery.
 */
#include "tests/serial/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "framework/UiThread.h"
#include "serial/Pty.h"

namespace {

// The longest a UI job waits while Send or Receive sleeps in poll.
constexpr int kPollSliceMs = 5;

}  // namespace

PseudoTerminal::PseudoTerminal() {
    serial::Pty pty;
    // OpenPty returns an error that tests true; both descriptors then stay -1 and IsOpen() reports
    // the failure.
    if (serial::OpenPty(serial::MasterMode::kNonBlocking, pty))
        return;
    // Kept open for the object's whole life: on Linux, reading the device end fails with EIO while
    // no terminal end is open. O_NOCTTY keeps it from becoming the test's controlling terminal.
    m_terminal = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_terminal < 0)
        return;
    m_device = pty.master.Release();
    m_path = std::move(pty.slavePath);
}

PseudoTerminal::~PseudoTerminal() {
    Unplug();
    if (m_terminal >= 0)
        ::close(m_terminal);
}

int PseudoTerminal::QueuedForPort() const {
    int queued = 0;
    // -1 cannot be mistaken for a count.
    return ::ioctl(m_terminal, FIONREAD, &queued) == 0 ? queued : -1;
}

bool PseudoTerminal::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_device, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // EAGAIN means the queue is full and EINTR that a signal came; both are tried again until
        // the deadline.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        fw::RunPendingUiJobs();
        pollfd fd = {m_device, POLLOUT, 0};
        ::poll(&fd, 1, kPollSliceMs);
    }
    return true;
}

std::string PseudoTerminal::Receive(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    while (received.size() < count && std::chrono::steady_clock::now() <= deadline) {
        fw::RunPendingUiJobs();
        pollfd fd = {m_device, POLLIN, 0};
        if (::poll(&fd, 1, kPollSliceMs) <= 0)
            continue;
        char buffer[256];
        // Reads no more than was asked for, so later bytes stay queued for the next Receive.
        const ssize_t n =
            ::read(m_device, buffer, std::min(sizeof buffer, count - received.size()));
        if (n > 0)
            received.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return received;
}

void PseudoTerminal::Unplug() {
    if (m_device >= 0)
        ::close(m_device);
    // Lets the destructor call Unplug again without closing a descriptor twice.
    m_device = -1;
}
