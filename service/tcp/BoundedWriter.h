// What waits to be written to one client, bounded: texts shared among every client they go to
// are queued as they are, written together as the socket takes them, and a client whose unsent
// data would pass the limit is told so, to be dropped rather than buffered without end.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "service/tcp/Transport.h"

namespace service {

using SharedText = std::shared_ptr<const std::string>;

inline SharedText Share(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

class BoundedWriter {
public:
    // Called once when a write fails: the peer went.
    using Failed = std::function<void(const boost::system::error_code& error)>;
    // Called each time everything queued has been written.
    using Drained = std::function<void()>;

    BoundedWriter(Transport& transport, std::size_t limit, Failed failed, Drained drained = {});

    // Queues `text`, to be written while `owner` (which holds the transport) is kept alive; false,
    // with nothing queued, when the unsent data would pass the limit.
    bool Send(SharedText text, const std::shared_ptr<void>& owner);

private:
    void Write(std::shared_ptr<void> owner);

    Transport& m_transport;
    std::size_t m_limit;
    Failed m_failed;
    Drained m_drained;
    std::deque<SharedText> m_queue;
    std::size_t m_unsent = 0;
    std::size_t m_writing = 0;  // how many of the queue's texts the write in progress holds
    bool m_failedOnce = false;
};

}  // namespace service
