/*
 * Queues shared texts for one client and writes them in batches, one write at a time. Send starts
 * a write when none is running. The write's handler removes what went out and starts the next,
 * until the queue is empty.
 */
#include "service/tcp/BoundedWriter.h"

#include <vector>

namespace service {
namespace {

// Texts handed to one system call at most (a writev's vector).
constexpr std::size_t kTextsAtOnce = 64;

}  // namespace

BoundedWriter::BoundedWriter(Transport& transport, std::size_t limit, Failed failed,
                             Drained drained)
    : m_transport(transport),
      m_limit(limit),
      m_failed(std::move(failed)),
      m_drained(std::move(drained)) {}

bool BoundedWriter::Send(SharedText text, const std::shared_ptr<void>& owner) {
    if (m_failedOnce || text->empty())
        return !m_failedOnce;
    // Texts in the write under way still count: with a limit of 100 and 90 unsent, 10 more bytes
    // fit and 11 do not.
    if (m_unsent + text->size() > m_limit)
        return false;
    m_unsent += text->size();
    m_queue.push_back(std::move(text));
    if (m_writing == 0)
        Write(owner);
    return true;
}

void BoundedWriter::Write(std::shared_ptr<void> owner) {
    std::vector<boost::asio::const_buffer> buffers;
    m_writing = std::min(m_queue.size(), kTextsAtOnce);
    buffers.reserve(m_writing);
    // The buffers point into the queued strings, so these stay queued until the handler runs.
    for (std::size_t i = 0; i < m_writing; ++i)
        buffers.emplace_back(m_queue[i]->data(), m_queue[i]->size());
    m_transport.Write(buffers, [this, owner = std::move(owner)](
                                   const boost::system::error_code& error, std::size_t written) {
        if (error) {
            m_writing = 0;
            if (!m_failedOnce) {
                m_failedOnce = true;
                m_queue.clear();
                m_unsent = 0;
                m_failed(error);
            }
            return;
        }
        m_unsent -= written;
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(m_writing));
        // Cleared first, so that a Send made by m_drained starts a write.
        m_writing = 0;
        if (!m_queue.empty())
            Write(owner);
        else if (m_drained)
            m_drained();
    });
}

}  // namespace service
