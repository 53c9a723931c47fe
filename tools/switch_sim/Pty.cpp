#include "tools/switch_sim/Pty.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "serial/Pty.h"

namespace switch_sim {
namespace {

[[noreturn]] void ThrowErrno(const char* call) {
    throw std::system_error(errno, std::generic_category(), call);
}

void MakeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        ThrowErrno("tcgetattr");
    }
    // Neither echo nor line editing nor CR/LF translation: the bytes pass as they are.
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        ThrowErrno("tcsetattr");
    }
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    serial::Pty pty;
    if (const serial::DeviceError error = serial::OpenPty(serial::MasterMode::kNonBlocking, pty)) {
        throw std::system_error(error.code, std::generic_category(), error.call);
    }
    m_master = std::move(pty.master);
    m_slavePath = std::move(pty.slavePath);
    const char* name = m_slavePath.c_str();

    m_keeper = serial::UniqueFd(open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (m_keeper.Get() < 0) {
        ThrowErrno("open(slave)");
    }
    MakeRaw(m_keeper.Get());

    // Watched only after the keeper is open, so every open and close seen is a client's.
    m_watch = serial::UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (m_watch.Get() < 0) {
        ThrowErrno("inotify_init1");
    }
    if (inotify_add_watch(m_watch.Get(), name, IN_OPEN | IN_CLOSE) < 0) {
        ThrowErrno("inotify_add_watch");
    }
}

std::vector<ClientEvent> PseudoTerminal::ReadClientEvents() {
    std::vector<ClientEvent> events;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = read(m_watch.Get(), buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                return events;
            }
            ThrowErrno("read(inotify)");
        }
        for (ssize_t pos = 0; pos < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + pos);
            pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                if (!m_trackingLost) {
                    m_trackingLost = true;
                    events.push_back(ClientEvent::kTrackingLost);
                }
            } else if (event->mask & IN_OPEN) {
                if (++m_clients == 1 && !m_trackingLost) {
                    events.push_back(ClientEvent::kAttached);
                }
            } else if ((event->mask & IN_CLOSE) && m_clients > 0) {
                if (--m_clients == 0 && !m_trackingLost) {
                    PrepareForNextClient();
                    events.push_back(ClientEvent::kDetached);
                }
            }
        }
    }
}

void PseudoTerminal::PrepareForNextClient() {
    // A pseudo-terminal's slave lives on with the master, so exclusive mode set by the last
    // client would stay and turn every later open away with EBUSY.
    if (ioctl(m_keeper.Get(), TIOCNXCL) != 0) {
        ThrowErrno("ioctl(TIOCNXCL)");
    }
    // Replies nobody read would greet the next client.
    if (tcflush(m_keeper.Get(), TCIFLUSH) != 0) {
        ThrowErrno("tcflush");
    }
    MakeRaw(m_keeper.Get());
}

}  // namespace switch_sim
